"""make bench: runs every benchmark and prints its figures (no thresholds)."""

import glob
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    scripts = [os.path.join(HERE, "loader_road_bench.py")] + sorted(glob.glob(os.path.join(HERE, "*", "run.py")))
    status = 0
    for script in scripts:
        print(f"\n##### {os.path.relpath(script, HERE)}")
        sys.stdout.flush()
        status |= subprocess.call([sys.executable, script])
    sys.exit(status)


if __name__ == "__main__":
    main()
