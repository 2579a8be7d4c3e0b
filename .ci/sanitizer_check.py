"""Fails unless this interpreter loads quavel from the given build folder, with the ASan
runtime in the process.

    python3 .ci/sanitizer_check.py BUILD
"""

import os
import sys

import quavel

build = os.path.realpath(sys.argv[1])
where = os.path.realpath(quavel.__file__)
if not where.startswith(build + os.sep):
    sys.exit(f"quavel comes from {where}, not from {build}")
with open("/proc/self/maps") as maps:
    if "libasan.so" not in maps.read():
        sys.exit("the ASan runtime is not loaded")
print(f"sanitized module: {where}")
