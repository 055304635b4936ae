# Exact posteriors of the floor-effect study's pairs (flat prior, thresholds
# fixed at the normal quantiles of the cumulative margins): mvtnorm's
# bivariate normal (TVPACK), a cell below 1e-9 instead by integrating the
# density times the conditional mass (tail-accurate pnorm in logs) outwards
# from the integrand's mode; 2,001 grid points where the log likelihood lies
# within 40 of its maximum. Prints: name mean q2.5 q97.5 sd.
library(mvtnorm)
args <- commandArgs(trailingOnly = TRUE)
F <- function(h, k, r) {
  if (h == -Inf || k == -Inf) return(0)
  if (h == Inf) return(pnorm(k))
  if (k == Inf) return(pnorm(h))
  pmvnorm(upper = c(h, k), corr = matrix(c(1, r, r, 1), 2), algorithm = TVPACK(abseps = 1e-15))[1]
}
logmass <- function(u1, u2) {
  if (u1 >= 0) { a <- pnorm(u1, lower.tail = FALSE, log.p = TRUE); b <- pnorm(u2, lower.tail = FALSE, log.p = TRUE)
    return(a + log1p(-exp(b - a))) }
  if (u2 <= 0) { a <- pnorm(u2, log.p = TRUE); b <- pnorm(u1, log.p = TRUE); return(a + log1p(-exp(b - a))) }
  log1p(-(pnorm(u1) + pnorm(u2, lower.tail = FALSE)))
}
tailcell <- function(x1, x2, y1, y2, r) {
  s <- sqrt((1 - r) * (1 + r))
  lf <- function(x) dnorm(x, log = TRUE) + logmass((y1 - r * x) / s, (y2 - r * x) / s)
  lo <- max(x1, -38); hi <- min(x2, 38)
  m <- optimize(lf, c(lo, hi), maximum = TRUE, tol = 1e-10)$maximum
  top <- lf(m)
  f <- function(x) exp(sapply(x, lf) - top)
  v <- 0
  if (m > lo) v <- v + integrate(f, lo, m, rel.tol = 1e-10, subdivisions = 2000)$value
  if (hi > m) v <- v + integrate(f, m, hi, rel.tol = 1e-10, subdivisions = 2000)$value
  log(v) + top
}
loglik <- function(n, a, b, r) {
  G <- matrix(0, nrow(n) + 1, ncol(n) + 1)
  for (i in 1:(nrow(n) + 1)) for (j in 1:(ncol(n) + 1)) G[i, j] <- F(a[i], b[j], r)
  s <- 0
  for (k in 1:nrow(n)) for (h in 1:ncol(n)) if (n[k, h] > 0) {
    p <- G[k + 1, h + 1] - G[k, h + 1] - G[k + 1, h] + G[k, h]
    lp <- if (p > 1e-9) log(p) else tailcell(a[k], a[k + 1], b[h], b[h + 1], r)
    s <- s + n[k, h] * lp
  }
  s
}
for (line in readLines(args[1])) {
  w <- strsplit(line, " ")[[1]]
  Kx <- as.integer(w[4]); Ky <- as.integer(w[5])
  n <- matrix(as.numeric(w[-(1:5)]), Kx, Ky, byrow = TRUE)
  a <- c(-Inf, qnorm(cumsum(rowSums(n)) / sum(n))[-Kx], Inf)
  b <- c(-Inf, qnorm(cumsum(colSums(n)) / sum(n))[-Ky], Inf)
  coarse <- seq(-0.99999, 0.99999, length.out = 801)
  lc <- sapply(coarse, function(r) loglik(n, a, b, r))
  keep <- which(lc > max(lc) - 40)
  lo <- max(-1, coarse[min(keep)] - 0.0025); hi <- min(1, coarse[max(keep)] + 0.0025)
  h <- (hi - lo) / 2001
  r <- lo + h * (seq_len(2001) - 0.5)
  l <- sapply(r, function(x) loglik(n, a, b, x))
  wt <- exp(l - max(l)); wt <- wt / sum(wt)
  m <- sum(wt * r); cdf <- cumsum(wt)
  q <- function(p) approx(cdf, r, xout = p, ties = "ordered")$y
  cat(sprintf("%s %.6f %.6f %.6f %.6f\n", w[1], m, q(0.025), q(0.975), sqrt(sum(wt * (r - m)^2))))
  flush.console()
}
