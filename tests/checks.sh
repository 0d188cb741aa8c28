# The checks of the shell tests: each failed one is reported and counted, and the test goes on, so
# that one run shows every failure. Sourced.

failures=0

fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
expect() {  # expect DESCRIPTION COMMAND...
  local description=$1
  shift
  "$@" || fail "$description"
}
# A command that must fail, as expect's or within's COMMAND.
not() { ! "$@"; }
