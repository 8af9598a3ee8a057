#!/bin/sh
# Prints the command of a Python that can import Pillow, for the scripts that draw or measure
# pictures with it:
#
#   python=$(tools/pillow-python.sh) || exit 2
#
# Tried in turn: $PYTHON when it is set (and then only it), the first python3 on the PATH, and
# the system's /usr/bin/python3, where Debian's python3-pil installs. The python3 found first on
# the PATH may be another interpreter (a version manager's, a virtual environment's) that lacks
# Pillow while the system's has it. When none has it, says what was tried and exits with 2.
has_pillow() {
    command -v "$1" >/dev/null 2>&1 && "$1" -c "import PIL" >/dev/null 2>&1
}
if [ -n "${PYTHON:-}" ]; then
    if has_pillow "$PYTHON"; then command -v "$PYTHON"; exit 0; fi
    echo "PYTHON=$PYTHON cannot import Pillow; install it there or unset PYTHON" >&2
    exit 2
fi
for python in python3 /usr/bin/python3; do
    if has_pillow "$python"; then command -v "$python"; exit 0; fi
done
echo "no Python with Pillow: neither $(command -v python3 || echo python3) nor /usr/bin/python3 can import it;" \
     "install Debian's python3-pil or set PYTHON to an interpreter that has it" >&2
exit 2
