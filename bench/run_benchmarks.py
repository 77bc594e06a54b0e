"""make bench: runs every benchmark and prints its figures (no thresholds):
first the headline, the decoders as whole processes (xz_tool), then the
in-process pair with instruction counts (xz), then the loader road."""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = [os.path.join("xz_tool", "run.py"), os.path.join("xz", "run.py"), "loader_road_bench.py"]


def main():
    status = 0
    for script in SCRIPTS:
        print(f"\n##### {script}")
        sys.stdout.flush()
        status |= subprocess.call([sys.executable, os.path.join(HERE, script)])
    sys.exit(status)


if __name__ == "__main__":
    main()
