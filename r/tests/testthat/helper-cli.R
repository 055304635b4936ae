# The command line (POLYCHORIC_CLI, else polychoric on the PATH); the tests
# that compare with it skip where neither is found.
cli <- Sys.getenv("POLYCHORIC_CLI", "polychoric")
skip_without_cli <- function() {
  skip_if(!nzchar(Sys.which(cli)), paste("the command line", cli, "is not installed"))
}
