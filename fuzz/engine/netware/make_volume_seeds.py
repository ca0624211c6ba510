#!/usr/bin/env python3
"""Writes volume seeds of netware_fuzz: NetWare partitions of 4096 sectors made by the test-only
writer (tests/tools/nwpart.py), as the target's records (2-byte sector, 512 bytes) of every
sector that is not zero.

Usage: make_volume_seeds.py CORPUS_DIR   (needs sfdisk and truncate)
"""
import json
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
NWPART = os.path.join(HERE, "..", "..", "..", "tests", "tools", "nwpart.py")
START, COUNT = 2048, 4096

SEEDS = {
    "volume": {"name": "V", "shift": 3, "segments": [{"blocks": 200}], "suballoc": 8,
               "files": [{"name": "A.TXT", "size": 10000}, {"name": "B", "size": 3000}]},
    "volume_pair": {"name": "P", "shift": 4, "segments": [{"blocks": 60}, {"blocks": 50}],
                    "files": [{"name": "C", "size": 40000}]},
    "volume_shift7": {"name": "S", "shift": 7, "segments": [{"blocks": 12}],
                      "files": [{"name": "D", "size": 70000}]},
    "volume_faults": {"name": "F", "shift": 3, "segments": [{"blocks": 200}],
                      "files": [{"name": "A", "size": 10000}, {"name": "B", "size": 9000}],
                      "faults": ["fat_crosslink", "fat_lost_chain", "dir_parent_file"]},
}


def main(out_dir):
    with tempfile.TemporaryDirectory() as tmp:
        for name, volume in SEEDS.items():
            image = os.path.join(tmp, name + ".img")
            subprocess.run(["truncate", "-s", "4M", image], check=True)
            subprocess.run(["sfdisk", "-q", image], check=True,
                           input=("label: dos\n%d,%d,65\n" % (START, COUNT)).encode())
            for s in volume["segments"]:
                s["part"] = 0
            spec = {"partitions": [{"image": image, "index": 1, "id": 4660}],
                    "volumes": [volume]}
            with open(os.path.join(tmp, "spec.json"), "w") as f:
                json.dump(spec, f)
            subprocess.run([sys.executable, NWPART, "write", os.path.join(tmp, "spec.json"),
                            os.path.join(tmp, "record.json")], check=True,
                           stdout=subprocess.DEVNULL)
            records = b""
            with open(image, "rb") as f:
                f.seek(START * 512)
                for sector in range(COUNT):
                    data = f.read(512)
                    if data.strip(b"\0"):
                        records += struct.pack("<H", sector) + data
            with open(os.path.join(out_dir, name), "wb") as f:
                f.write(records)


if __name__ == "__main__":
    main(sys.argv[1])
