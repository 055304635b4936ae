#!/usr/bin/env Rscript
# References for the joint mode (rho sampled with both variables' thresholds)
# of tests/app/estimation/JointThresholds_test.cpp, computed outside the
# program, and the Stan side of bench/joint_bench.sh. Run by hand (minutes);
# its output is joint_posteriors.out.
#
# - nuts: a long run of Stan's NUTS (rstan, Debian's r-cran-rstan) of the
#   same model, joint_model.stan (rho flat on (-1, 1), thresholds flat on the
#   ordered cone, the multinomial likelihood with the bivariate normal
#   distribution function from Owen's T): 4 chains of 1,000 warm-up and
#   10,000 kept iterations. Per table: posterior mean of rho, its MCSE (the
#   summary's se_mean), the 2.5 % and 97.5 % quantiles (type 7), sd, bulk
#   n_eff, and the sampling seconds of the four chains together.
# - polycor: polycor's polychor(ML = TRUE, std.err = TRUE), the joint
#   maximum-likelihood rho and its standard error (from optim's Hessian).
#   Its Nelder-Mead search stops early at optim's default tolerance, so it is
#   run with reltol 1e-15 and restarted from its own result until rho moves
#   by less than 1e-9.
# - grid: for the 2x2 tables, the posterior of rho by a grid over (rho, tau_x,
#   tau_y): 1,601 values of rho over the range where the profile likelihood
#   lies within 40 of its maximum, and for each a 121 x 121 grid of the
#   thresholds over +-8 of their standard errors; the bivariate normal from
#   its integral over the correlation (Gauss-Legendre, 64 nodes):
#   Phi2(h, k, r) = Phi(h) Phi(k) + int_0^r phi2(h, k, t) dt.
# Debian's BH package carries no headers: rstan is given the system Boost
# (libboost-dev, /usr/include) instead.
suppressMessages(library(rstan))
library(polycor)
args <- commandArgs(trailingOnly = TRUE)
here <- dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE)))

tables <- list(
  t2x2 = rbind(c(60, 57), c(21, 62)),
  t2x2neg = rbind(c(41, 52), c(34, 23)),
  t3x3neg = rbind(c(5, 24, 60), c(22, 74, 38), c(46, 26, 5)),
  t5x5high = rbind(c(44, 11, 0, 0, 0), c(15, 87, 17, 0, 0), c(0, 19, 110, 26, 0), c(0, 0, 16, 93, 5),
                   c(0, 0, 0, 16, 41)),
  t4x4nearneg = rbind(c(0, 0, 16, 174), c(0, 41, 235, 35), c(22, 224, 38, 0), c(190, 25, 0, 0)),
  t4x5floor = rbind(c(62, 75, 74, 77, 38), c(4, 6, 19, 12, 9), c(1, 2, 3, 0, 6), c(0, 0, 2, 5, 5)),
  t7x7 = rbind(c(23, 23, 25, 26, 25, 7, 5), c(29, 20, 34, 41, 27, 16, 15), c(27, 35, 43, 57, 56, 34, 24),
               c(17, 40, 79, 88, 77, 64, 44), c(21, 22, 70, 81, 71, 81, 65), c(13, 27, 44, 47, 53, 45, 57),
               c(8, 18, 23, 48, 56, 67, 82)),
  t5x5rho099 = rbind(c(491, 43, 0, 0, 0), c(43, 1058, 108, 0, 0), c(0, 98, 1360, 100, 0), c(0, 0, 113, 977, 57),
                     c(0, 0, 0, 44, 508)),
  t3x3zero50k = rbind(c(6396, 6108, 2774), c(9484, 8904, 4214), c(5080, 4808, 2232)),
  # FloorEffect_test.cpp's floor2x7(1000, 1) and floor2x7(2000, 1): rho near -1.
  floor2x7_1000 = rbind(c(1000, 9000, 10000, 10000, 9000, 6000, 5000), c(2000, 0, 0, 0, 0, 0, 0)),
  floor2x7_2000 = rbind(c(2000, 9000, 10000, 10000, 9000, 6000, 4000), c(2000, 0, 0, 0, 0, 0, 0)))
if (length(args) > 0) tables <- tables[args]

model <- stan_model(file.path(here, "joint_model.stan"), boost_lib = "/usr/include")

nuts <- function(name, n) {
  fit <- sampling(model, data = list(Kx = nrow(n), Ky = ncol(n), n = n), chains = 4, iter = 11000,
                  warmup = 1000, seed = 33, refresh = 0, cores = 1)
  s <- summary(fit, pars = "rho")$summary
  r <- as.vector(extract(fit, pars = "rho")$rho)
  seconds <- sum(get_elapsed_time(fit)[, "sample"])
  cat(sprintf("nuts %s %.6f %.6f %.6f %.6f %.6f %.0f %.2f\n", name, mean(r), s[1, "se_mean"],
              quantile(r, 0.025), quantile(r, 0.975), sd(r), s[1, "n_eff"], seconds))
}

joint_ml <- function(name, n) {
  # Near |rho| = 1 polycor's search can fail (a non-finite difference): said so.
  p <- tryCatch(polychor(n, ML = TRUE, std.err = TRUE, control = list(reltol = 1e-15, maxit = 1e5)),
                error = function(e) e)
  if (inherits(p, "error")) return(cat(sprintf("polycor %s failed: %s\n", name, conditionMessage(p))))
  for (k in 1:50) {
    q <- polychor(n, ML = TRUE, std.err = TRUE, control = list(reltol = 1e-15, maxit = 1e5),
                  start = list(rho = p$rho, row.thresholds = p$row.cuts, col.thresholds = p$col.cuts))
    moved <- abs(q$rho - p$rho)
    p <- q
    if (moved < 1e-9) break
  }
  cat(sprintf("polycor %s %.10f %.10f\n", name, p$rho, sqrt(p$var[1, 1])))
}

gl <- local({
  # 64-node Gauss-Legendre on (0, 1) by Golub-Welsch.
  m <- 64
  b <- (1:(m - 1)) / sqrt(4 * (1:(m - 1))^2 - 1)
  J <- matrix(0, m, m)
  J[cbind(1:(m - 1), 2:m)] <- b
  J[cbind(2:m, 1:(m - 1))] <- b
  e <- eigen(J, symmetric = TRUE)
  list(x = (e$values + 1) / 2, w = e$vectors[1, ]^2)
})
phi2 <- function(h, k, r) {
  # h, k vectors of equal length; r a scalar.
  s <- 0
  for (q in seq_along(gl$x)) {
    t <- r * gl$x[q]
    s <- s + gl$w[q] * exp(-(h * h - 2 * t * h * k + k * k) / (2 * (1 - t * t))) / sqrt(1 - t * t)
  }
  pnorm(h) * pnorm(k) + r * s / (2 * pi)
}
grid2x2 <- function(name, n) {
  N <- sum(n)
  a0 <- qnorm(sum(n[1, ]) / N); b0 <- qnorm(sum(n[, 1]) / N)
  sa <- sqrt(pnorm(a0) * (1 - pnorm(a0)) / N) / dnorm(a0)
  sb <- sqrt(pnorm(b0) * (1 - pnorm(b0)) / N) / dnorm(b0)
  A <- a0 + sa * seq(-8, 8, length.out = 121)
  B <- b0 + sb * seq(-8, 8, length.out = 121)
  G <- expand.grid(a = A, b = B)
  logpost <- function(r) {
    p11 <- phi2(G$a, G$b, r)
    p12 <- pnorm(G$a) - p11; p21 <- pnorm(G$b) - p11; p22 <- 1 - pnorm(G$a) - pnorm(G$b) + p11
    l <- n[1, 1] * log(p11) + n[1, 2] * log(p12) + n[2, 1] * log(p21) + n[2, 2] * log(p22)
    # Thresholds whose cells leave (0, 1): no mass there.
    l[!is.finite(l)] <- -Inf
    l
  }
  coarse <- seq(-0.999, 0.999, length.out = 401)
  prof <- sapply(coarse, function(r) max(logpost(r)))
  keep <- which(prof > max(prof) - 40)
  lo <- max(-0.9999, coarse[min(keep)] - 0.005); hi <- min(0.9999, coarse[max(keep)] + 0.005)
  r <- seq(lo, hi, length.out = 1601)
  L <- t(sapply(r, logpost))
  m <- max(L)
  w <- rowSums(exp(L - m)); w <- w / sum(w)
  mean <- sum(w * r)
  cdf <- cumsum(w) - w / 2
  q <- function(p) approx(cdf, r, xout = p)$y
  cat(sprintf("grid %s %.6f %.6f %.6f %.6f\n", name, mean, q(0.025), q(0.975), sqrt(sum(w * (r - mean)^2))))
}

for (name in names(tables)) {
  n <- tables[[name]]
  joint_ml(name, n)
  if (all(dim(n) == 2)) grid2x2(name, n)
  nuts(name, n)
}
