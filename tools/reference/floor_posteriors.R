#!/usr/bin/env Rscript
# Exact posteriors of rho (flat prior on (-1, 1), thresholds fixed at the
# normal quantiles of the cumulative marginal proportions) for the floor-effect
# tables of tests/app/estimation/FloorEffect_test.cpp, from mvtnorm's bivariate normal
# (TVPACK, absolute error 1e-15; no populated cell of these tables is small
# enough for that to matter near the posterior). The log likelihood is
# evaluated on a coarse grid to find where it lies within 40 of its maximum,
# then on 20,001 midpoints of that range; mean and quantiles from the
# normalised grid (trapezoids, linear interpolation). Prints per table:
# name, mean, 2.5 % and 97.5 % quantiles, sd. Arguments name the tables to
# compute (default: all). Its output is floor_posteriors.out.
library(mvtnorm)
F <- function(h, k, r) {
  if (h == -Inf || k == -Inf) return(0)
  if (h == Inf) return(pnorm(k))
  if (k == Inf) return(pnorm(h))
  pmvnorm(upper = c(h, k), corr = matrix(c(1, r, r, 1), 2), algorithm = TVPACK(abseps = 1e-15))[1]
}
loglik <- function(n, r) {
  a <- c(-Inf, qnorm(cumsum(rowSums(n)) / sum(n))[-nrow(n)], Inf)
  b <- c(-Inf, qnorm(cumsum(colSums(n)) / sum(n))[-ncol(n)], Inf)
  G <- matrix(0, nrow(n) + 1, ncol(n) + 1)
  for (i in 1:(nrow(n) + 1)) for (j in 1:(ncol(n) + 1)) G[i, j] <- F(a[i], b[j], r)
  s <- 0
  for (k in 1:nrow(n)) for (h in 1:ncol(n)) if (n[k, h] > 0) {
    p <- G[k + 1, h + 1] - G[k, h + 1] - G[k + 1, h] + G[k, h]
    # Far from the posterior a tiny cell may come out at or below 0 (an absolute error): no mass there.
    if (p <= 0) return(-Inf)
    s <- s + n[k, h] * log(p)
  }
  s
}
only <- commandArgs(trailingOnly = TRUE)
posterior <- function(name, n) {
  if (length(only) > 0 && !(name %in% only)) return(invisible())
  coarse <- seq(-0.9999995, 0.9999995, length.out = 2001)
  lc <- sapply(coarse, function(r) loglik(n, r))
  keep <- which(lc > max(lc) - 40)
  lo <- max(-1, coarse[min(keep)] - 1e-3); hi <- min(1, coarse[max(keep)] + 1e-3)
  h <- (hi - lo) / 20001
  r <- lo + h * (seq_len(20001) - 0.5)
  l <- sapply(r, function(x) loglik(n, x))
  w <- exp(l - max(l)); w <- w / sum(w)
  m <- sum(w * r)
  cdf <- cumsum(w)
  q <- function(p) approx(cdf, r, xout = p, ties = "ordered")$y
  cat(sprintf("%s %.6f %.6f %.6f %.6f\n", name, m, q(0.025), q(0.975), sqrt(sum(w * (r - m)^2))))
}
# x = 2 only with y = 1: a floor effect whose rare category lies within the
# lowest of y; the fewer the other cases there, the closer to -1.
floor2x7 <- function(rest, scale) rbind(c(rest, 9000, 10000, 10000, 9000, 6000, 6000 - rest) / scale,
                                        c(2000 / scale, 0, 0, 0, 0, 0, 0))
posterior("floor2x7_1000_50000", floor2x7(1000, 1))
posterior("floor2x7_500_50000", floor2x7(500, 1))
posterior("floor2x7_2000_50000", floor2x7(2000, 1))
posterior("floor2x7_1000_2000", floor2x7(1000, 25))
# Expected counts of a latent pair with rho 0.99, 96 % of x in its first category.
floor5x7 <- rbind(c(10000, 10000, 10000, 7500, 5000, 4912, 588), c(0, 0, 0, 0, 0, 85, 665),
                  c(0, 0, 0, 0, 0, 2, 498), c(0, 0, 0, 0, 0, 0, 500), c(0, 0, 0, 0, 0, 0, 250))
posterior("floor5x7_50000", floor5x7)
