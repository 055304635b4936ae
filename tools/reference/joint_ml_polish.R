#!/usr/bin/env Rscript
# The joint maximum-likelihood rho of the tables of joint_posteriors.R,
# polycor's answer polished: polycor's Nelder-Mead search over 13 parameters
# (a 7x7 table) stops short of the maximum even restarted, so its estimate
# (rho, row.cuts, col.cuts) is taken further by BFGS, then Nelder-Mead, then
# BFGS again (reltol 1e-16) on a log likelihood of our own: cells from the
# bivariate normal by its integral over the correlation,
# Phi2(h, k, r) = Phi(h) Phi(k) + int_0^r phi2(h, k, t) dt (Gauss-Legendre,
# 64 nodes). Prints per table: name, polycor's rho, the polished rho, and
# the log likelihood at each. Its output is joint_ml_polish.out.
library(polycor)
here <- dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE)))
src <- readLines(file.path(here, "joint_posteriors.R"))
i <- grep("^tables <- list", src); j <- grep("^if \\(length\\(args\\)", src)
eval(parse(text = src[i:(j - 1)]))
args <- commandArgs(trailingOnly = TRUE)
if (length(args) > 0) tables <- tables[args]
m <- 64; b <- (1:(m - 1)) / sqrt(4 * (1:(m - 1))^2 - 1); J <- matrix(0, m, m)
J[cbind(1:(m - 1), 2:m)] <- b; J[cbind(2:m, 1:(m - 1))] <- b; e <- eigen(J, symmetric = TRUE)
gx <- (e$values + 1) / 2; gw <- e$vectors[1, ]^2
phi2 <- function(h, k, r) {
  s <- 0
  for (q in seq_along(gx)) {
    t <- r * gx[q]
    s <- s + gw[q] * exp(-(h * h - 2 * t * h * k + k * k) / (2 * (1 - t * t))) / sqrt(1 - t * t)
  }
  pnorm(h) * pnorm(k) + r * s / (2 * pi)
}
loglik <- function(n, p) {
  kx <- nrow(n); ky <- ncol(n)
  r <- p[1]; a <- p[2:kx]; bb <- p[(kx + 1):(kx + ky - 1)]
  if (abs(r) >= 1 || any(diff(a) <= 0) || any(diff(bb) <= 0)) return(-1e10)
  G <- matrix(0, kx + 1, ky + 1)
  G[2:kx, ky + 1] <- pnorm(a); G[kx + 1, 2:ky] <- pnorm(bb); G[kx + 1, ky + 1] <- 1
  G[2:kx, 2:ky] <- outer(a, bb, function(x, y) phi2(x, y, r))
  P <- G[-1, -1] - G[-(kx + 1), -1] - G[-1, -(ky + 1)] + G[-(kx + 1), -(ky + 1)]
  if (any(P[n > 0] <= 0)) return(-1e10)
  sum(n[n > 0] * log(P[n > 0]))
}
for (name in names(tables)) {
  n <- tables[[name]]
  p <- tryCatch(polychor(n, ML = TRUE, std.err = TRUE, control = list(reltol = 1e-15, maxit = 1e5)),
                error = function(e) NULL)
  if (is.null(p)) {
    # Where polycor's search fails (near |rho| = 1), from its two-step estimate and the margins' thresholds.
    N <- sum(n)
    p <- list(rho = polychor(n), row.cuts = qnorm(cumsum(rowSums(n))[-nrow(n)] / N),
              col.cuts = qnorm(cumsum(colSums(n))[-ncol(n)] / N), failed = TRUE)
  }
  for (k in if (isTRUE(p$failed)) integer(0) else 1:50) {
    q <- polychor(n, ML = TRUE, std.err = TRUE, control = list(reltol = 1e-15, maxit = 1e5),
                  start = list(rho = p$rho, row.thresholds = p$row.cuts, col.thresholds = p$col.cuts))
    moved <- abs(q$rho - p$rho)
    p <- q
    if (moved < 1e-9) break
  }
  start <- c(p$rho, p$row.cuts, p$col.cuts)
  f <- function(x) -loglik(n, x)
  o <- optim(start, f, method = "BFGS", control = list(reltol = 1e-16, maxit = 5000, ndeps = rep(1e-7, length(start))))
  o <- optim(o$par, f, method = "Nelder-Mead", control = list(reltol = 1e-16, maxit = 50000))
  o <- optim(o$par, f, method = "BFGS", control = list(reltol = 1e-16, maxit = 5000, ndeps = rep(1e-7, length(start))))
  cat(sprintf("polished %s %.10f %.10f %.8f %.8f%s\n", name, p$rho, o$par[1], loglik(n, start), -o$value,
              if (isTRUE(p$failed)) " (polycor failed; from its two-step estimate)" else ""))
}
