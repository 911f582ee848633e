"""python3 -m wavlift ARGS: the wavlift command line itself, with its exit
status. numpy is not imported on the way: the command line takes the stop
signals for itself, and threads of a library would take them from it."""

import sys

from wavlift import _core

if __name__ == "__main__":
    sys.exit(_core.main(["wavlift"] + sys.argv[1:]))
