"""Checks the Windows .zip of wavlift: the program, the README and the license, nothing missing."""
import sys
import zipfile

names = [n.split("/", 1)[-1] for n in zipfile.ZipFile(sys.argv[1]).namelist()]
missing = [n for n in ("wavlift.exe", "README.md", "LICENSE.txt") if n not in names]
if missing:
    sys.exit("zip: %s lacks %s" % (sys.argv[1], ", ".join(missing)))
print("zip: %s holds %s" % (sys.argv[1], ", ".join(sorted(names))))
