"""Copied by .ci/sanitize.sh as sitecustomize.py into the sanitizer build folder.

Next to ASan, gcc's UBSan ignores log_path: when QUAVEL_UBSAN_LOG is set, every
interpreter that finds the build on its path sets UBSan's report file itself.
"""

import ctypes
import os

if os.environ.get("QUAVEL_UBSAN_LOG"):
    ctypes.CDLL(os.environ["QUAVEL_UBSAN_RUNTIME"]).__sanitizer_set_report_path(
        os.environ["QUAVEL_UBSAN_LOG"].encode()
    )
