# Chooses the Python the scripts build and test with; sourced by deps.sh,
# test.sh and run-example.sh (after `here` is set to the
# checkout).
#
# PYTHON names an interpreter to use as it is. Without it, or when it is
# externally managed (a distribution's own Python, which refuses pip), the
# scripts work in a virtual environment of the checkout, .venv/, made once
# from that interpreter and reused on every later run. The environment sees
# the interpreter's own packages (--system-site-packages), so what is
# installed there already is not installed again.
#
# Sets KELVANE_BASE_PYTHON (the interpreter asked for), KELVANE_VENV (the
# environment's folder, or empty when none is used) and PY (the interpreter
# the scripts run). kelvane_make_python creates the environment when it is
# needed and missing; deps.sh calls it once its system packages are in.

KELVANE_BASE_PYTHON=${PYTHON:-python3}
if ! KELVANE_BASE_PYTHON=$(command -v "$KELVANE_BASE_PYTHON"); then
  echo "no Python interpreter ${PYTHON:-python3}: install python3 (apt-get install python3 python3-venv) or set PYTHON" >&2
  exit 1
fi

# Whether an interpreter refuses pip: it has the EXTERNALLY-MANAGED marker
# in its standard library folder and is not itself a virtual environment.
kelvane_externally_managed() {
  "$1" - <<'EOF'
import os, sys, sysconfig
marker = os.path.join(sysconfig.get_path("stdlib"), "EXTERNALLY-MANAGED")
sys.exit(0 if sys.prefix == sys.base_prefix and os.path.exists(marker) else 1)
EOF
}

KELVANE_VENV=""
if [ -z "${PYTHON:-}" ] || kelvane_externally_managed "$KELVANE_BASE_PYTHON"; then
  KELVANE_VENV="$here/.venv"
  PY="$KELVANE_VENV/bin/python"
else
  PY="$KELVANE_BASE_PYTHON"
fi

# The environment made from another interpreter than the one asked for now
# is made again.
kelvane_venv_current() {
  [ -x "$KELVANE_VENV/bin/python" ] && [ -f "$KELVANE_VENV/.kelvane-base" ] &&
    [ "$(cat "$KELVANE_VENV/.kelvane-base")" = "$KELVANE_BASE_PYTHON" ] &&
    "$KELVANE_VENV/bin/python" -m pip --version >/dev/null 2>&1
}

kelvane_make_python() {
  [ -n "$KELVANE_VENV" ] || return 0
  kelvane_venv_current && return 0
  echo "making the virtual environment $KELVANE_VENV from $KELVANE_BASE_PYTHON" >&2
  rm -rf "$KELVANE_VENV"
  "$KELVANE_BASE_PYTHON" -m venv --system-site-packages "$KELVANE_VENV"
  echo "$KELVANE_BASE_PYTHON" >"$KELVANE_VENV/.kelvane-base"
}

# The environment's programs (cmake, ninja, pytest) come first on PATH.
kelvane_python_path() {
  local bin
  bin=$("$PY" -c 'import sysconfig; print(sysconfig.get_path("scripts"))')
  export PATH="$bin:$PATH"
}
