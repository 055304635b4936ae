#!/usr/bin/env Rscript
# Exact posteriors of rho (flat prior on (-1, 1), thresholds fixed at the
# normal quantiles of the cumulative marginal proportions) for the floor-effect
# tables of tests/app/FloorEffect_test.cpp, from mvtnorm's bivariate normal
# (TVPACK, absolute error 1e-15; no populated cell of these tables is small
# enough for that to matter near the posterior). The log likelihood is
# evaluated on a coarse grid to find where it lies within 40 of its maximum,
# then on 20,001 midpoints of that range; mean and quantiles from the
# normalised grid (trapezoids, linear interpolation). Prints per table:
# name, mean, 2.5 % and 97.5 % quantiles, sd.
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
    s <- s + n[k, h] * log(p)
  }
  s
}
posterior <- function(name, n) {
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
# x = 2 only with y = 1: a floor effect whose rare category sits in the lowest of y.
floor2x7 <- function(scale) rbind(c(15000, 10000, 8000, 6000, 5000, 3500, 2500) / scale - c(2000 / scale, 0, 0, 0, 0, 0, 0),
                                  c(2000 / scale, 0, 0, 0, 0, 0, 0))
posterior("floor2x7_50000", floor2x7(1))
posterior("floor2x7_2000", floor2x7(25))
# Expected counts of a latent pair with rho 0.97, 96 % of x in its first category.
floor5x7 <- rbind(c(5000, 7500, 10000, 10000, 7500, 5950, 2050), c(0, 0, 0, 0, 0, 49, 951),
                  c(0, 0, 0, 0, 0, 1, 499), c(0, 0, 0, 0, 0, 0, 300), c(0, 0, 0, 0, 0, 0, 200))
posterior("floor5x7_50000", floor5x7)
