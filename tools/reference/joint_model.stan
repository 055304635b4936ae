// The joint model of a pair: rho flat on (-1, 1), each variable's thresholds
// flat on the ordered cone, the multinomial likelihood of the table. The
// bivariate normal distribution function from Owen's T.
functions {
  real phi2(real h, real k, real r) {
    real s = sqrt(1 - r * r);
    real beta = (h * k < 0 || (h * k == 0 && h + k < 0)) ? 0.5 : 0;
    // h or k exactly 0 has probability 0 under the continuous parameters.
    real th = h == 0 ? 0 : owens_t(h, (k - r * h) / (h * s));
    real tk = k == 0 ? 0 : owens_t(k, (h - r * k) / (k * s));
    return 0.5 * (Phi(h) + Phi(k)) - th - tk - beta;
  }
}
data {
  int<lower=2> Kx;
  int<lower=2> Ky;
  int<lower=0> n[Kx, Ky];
}
parameters {
  real<lower=-1, upper=1> rho;
  ordered[Kx - 1] a;
  ordered[Ky - 1] b;
}
model {
  // F[i, j]: P(X <= a[i-1], Y <= b[j-1]) on the grid with the infinite edges.
  matrix[Kx + 1, Ky + 1] F;
  for (i in 1:(Kx + 1)) {
    F[i, 1] = 0;
  }
  for (j in 1:(Ky + 1)) {
    F[1, j] = 0;
  }
  for (i in 2:Kx) {
    F[i, Ky + 1] = Phi(a[i - 1]);
  }
  for (j in 2:Ky) {
    F[Kx + 1, j] = Phi(b[j - 1]);
  }
  F[Kx + 1, Ky + 1] = 1;
  for (i in 2:Kx) {
    for (j in 2:Ky) {
      F[i, j] = phi2(a[i - 1], b[j - 1], rho);
    }
  }
  for (k in 1:Kx) {
    for (h in 1:Ky) {
      if (n[k, h] > 0) {
        target += n[k, h] * log(F[k + 1, h + 1] - F[k, h + 1] - F[k + 1, h] + F[k, h]);
      }
    }
  }
}
