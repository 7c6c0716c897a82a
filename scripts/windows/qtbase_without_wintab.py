#!/usr/bin/env python3
"""Makes the windows platform plugin of a qtbase source tree build without src/3rdparty/wintab.

Debian's +dfsg tarball drops the Wacom tablet header, which only the plugin's tablet support needs.
The plugin then builds with that support off (tablet input still arrives as Windows pointer events).
Usage: qtbase_without_wintab.py QTBASE_SOURCE_DIR
"""
import pathlib
import re
import sys

plugin = pathlib.Path(sys.argv[1]) / "src/plugins/platforms/windows"
cmake = plugin / "CMakeLists.txt"
text = cmake.read_text()
marker = "CONDITION QT_FEATURE_tabletevent\n    SOURCES\n        qwindowstabletsupport.cpp"
if marker not in text:
    sys.exit("the tablet block of the windows plugin's CMakeLists.txt has changed")
cmake.write_text(text.replace(marker, marker.replace("QT_FEATURE_tabletevent", "QT_FEATURE_tabletevent AND QWINDOWS_HAVE_WINTAB")))

for source in sorted(plugin.rglob("*")):
    if source.suffix not in (".cpp", ".h"):
        continue
    before = source.read_text()
    after = re.sub(r"QT_CONFIG\(tabletevent\)", "(QT_CONFIG(tabletevent) && defined(QWINDOWS_HAVE_WINTAB))", before)
    if after != before:
        source.write_text(after)
