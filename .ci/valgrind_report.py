"""Reads the memcheck XML files in the given folder and fails on a block definitely lost, or
on a memory error, whose stack passes through the module (its shared object, or a frame
in src/).

    python3 .ci/valgrind_report.py FOLDER
"""

import glob
import sys
import xml.etree.ElementTree as ET


def ours(frame):
    obj = frame.findtext("obj") or ""
    where = (frame.findtext("dir") or "") + "/" + (frame.findtext("file") or "")
    return "quavel" in obj.rsplit("/", 1)[-1] or "/src/" in where + "/"


def describe(frame):
    where = frame.findtext("file") or frame.findtext("obj")
    return f"{frame.findtext('fn') or '???'} ({where}:{frame.findtext('line') or ''})"


findings, counts = [], {}
for name in glob.glob(sys.argv[1] + "/memcheck.*.xml"):
    for error in ET.parse(name).getroot().iter("error"):
        kind = error.findtext("kind")
        counts[kind] = counts.get(kind, 0) + 1
        if kind.startswith("Leak_") and kind != "Leak_DefinitelyLost":
            continue
        frames = error.find("stack").findall("frame")
        if any(ours(f) for f in frames):
            text = error.findtext("what") or error.find("xwhat").findtext("text")
            stack = "\n".join(f"    {describe(f)}" for f in frames[:15])
            findings.append(f"{kind}: {text}\n{stack}")
print("valgrind: reports by kind, all code:", counts or "none")
for finding in findings:
    print(finding)
sys.exit(1 if findings else 0)
