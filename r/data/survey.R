# A generated questionnaire: 6 items on a 5-point scale (coded 1..5), 400
# people, two correlated factors, about 5% of the answers missing.
survey <- local({
  set.seed(20261220)
  n <- 400
  f1 <- rnorm(n)
  f2 <- 0.4 * f1 + sqrt(1 - 0.16) * rnorm(n)
  load <- c(0.8, 0.7, 0.6, 0.75, 0.65, 0.55)
  cuts <- c(-1.3, -0.4, 0.4, 1.2)
  items <- lapply(1:6, function(j) {
    z <- load[j] * (if (j <= 3) f1 else f2) + sqrt(1 - load[j]^2) * rnorm(n)
    code <- findInterval(z, cuts) + 1L
    code[runif(n) < 0.05] <- NA_integer_
    code
  })
  names(items) <- paste0("q", 1:6)
  as.data.frame(items)
})
