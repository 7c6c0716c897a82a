#!/usr/bin/env python3
"""Makes the Windows platform plugins of a qtbase source tree build without src/3rdparty/wintab.

Debian's +dfsg tarball drops the Wacom tablet header, which only the plugins' tablet support needs. The
windows plugin (and the direct2d plugin, which compiles the same sources) then build with that support
off; tablet input still arrives as Windows pointer events.
Usage: qtbase_without_wintab.py QTBASE_SOURCE_DIR
"""
import pathlib
import re
import sys

platforms = pathlib.Path(sys.argv[1]) / "src/plugins/platforms"
for plugin in ("windows", "direct2d"):
    cmake = platforms / plugin / "CMakeLists.txt"
    text = cmake.read_text()
    block = re.compile(r"CONDITION QT_FEATURE_tabletevent(\s+SOURCES\s+\S*qwindowstabletsupport\.cpp)")
    if not block.search(text):
        sys.exit(f"the tablet block of {cmake} has changed")
    cmake.write_text(block.sub(r"CONDITION QT_FEATURE_tabletevent AND QWINDOWS_HAVE_WINTAB\1", text))

    for source in sorted((platforms / plugin).rglob("*")):
        if source.suffix not in (".cpp", ".h"):
            continue
        before = source.read_text()
        after = before.replace("QT_CONFIG(tabletevent)", "(QT_CONFIG(tabletevent) && defined(QWINDOWS_HAVE_WINTAB))")
        if after != before:
            source.write_text(after)
