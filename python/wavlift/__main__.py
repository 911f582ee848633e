"""python3 -m wavlift ARGS: the wavlift command line itself, with its exit
status. numpy is not imported on the way: the command line takes the stop
signals for itself, and threads of a library would take them from it."""

import os
import sys

from wavlift import _core

if __name__ == "__main__":
    # The words as the system gave them, names that are no UTF-8 included.
    sys.exit(_core.main([b"wavlift"] + [os.fsencode(a) for a in sys.argv[1:]]))
