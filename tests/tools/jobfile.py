#!/usr/bin/env python3
"""Independent reader and writer of Task Scheduler 1.0 .job files, for the tests.

Written from the format's public layout: a 68-byte fixed section, the running-instance count,
five counted UTF-16LE strings (application, parameters, working directory, author, comment;
each a 16-bit count of characters including the terminating zero), user data and reserved data
(16-bit size, bytes), then a 16-bit trigger count and 48-byte triggers. A "trigger=" line
holds 17 numbers: begin y,m,d, end y,m,d, start hour, minute, duration, interval, flags, type,
the type's four words (the last is padding) and the random-minutes interval.

  jobfile.py dump FILE     prints "key=value" lines: the fixed fields, the texts, the data
                           sizes and one "trigger=" line per trigger; exit 2 for a damaged file
  jobfile.py write FILE    reads the same lines from stdin and writes the file (keys left out
                           take a new item's defaults)
"""
import struct
import sys
import uuid

FIXED = struct.Struct("<HH16sHHHHHHIIIII8H")
TRIGGER = struct.Struct("<HH8HIIII4HHH")
TEXTS = ["application", "parameters", "working_directory", "author", "comment"]
TRIGGER_FIELDS = ["begin_year", "begin_month", "begin_day", "end_year", "end_month", "end_day",
                  "start_hour", "start_minute", "duration", "interval", "flags", "type",
                  "specific0", "specific1", "specific2", "padding", "random_minutes"]


def read_text(data, pos):
    (count,) = struct.unpack_from("<H", data, pos)
    pos += 2
    if pos + 2 * count > len(data):
        raise ValueError("string past the end")
    text = data[pos:pos + 2 * count].decode("utf-16-le")
    return text.rstrip("\0"), pos + 2 * count


def dump(path):
    data = open(path, "rb").read()
    try:
        if len(data) < FIXED.size + 2:
            raise ValueError("short")
        f = FIXED.unpack_from(data, 0)
        (product, version, job_uuid, app_offset, trigger_offset, retry_count, retry_interval,
         idle_deadline, idle_wait, priority, max_run, exit_code, status, flags) = f[:14]
        print(f"product_version=0x{product:04x}")
        print(f"file_version={version}")
        print(f"uuid={uuid.UUID(bytes_le=job_uuid)}")
        print(f"retry_count={retry_count}")
        print(f"retry_interval={retry_interval}")
        print(f"idle_deadline={idle_deadline}")
        print(f"idle_wait={idle_wait}")
        print(f"priority=0x{priority:x}")
        print(f"max_run_time={max_run}")
        print(f"exit_code={exit_code}")
        print(f"status=0x{status:08x}")
        print(f"flags=0x{flags:x}")
        pos = FIXED.size
        (instances,) = struct.unpack_from("<H", data, pos)
        pos += 2
        if app_offset != pos:
            raise ValueError("application offset")
        for name in TEXTS:
            text, pos = read_text(data, pos)
            print(f"{name}={text}")
        for name in ["user_data", "reserved_data"]:
            (size,) = struct.unpack_from("<H", data, pos)
            if pos + 2 + size > len(data):
                raise ValueError("data past the end")
            print(f"{name}={data[pos + 2:pos + 2 + size].hex()}")
            pos += 2 + size
        if trigger_offset != pos:
            raise ValueError("trigger offset")
        (count,) = struct.unpack_from("<H", data, pos)
        pos += 2
        if pos + count * TRIGGER.size > len(data):
            raise ValueError("triggers past the end")
        for _ in range(count):
            t = TRIGGER.unpack_from(data, pos)
            if t[0] != 48:
                raise ValueError("trigger size")
            values = list(t[2:18]) + [t[19]]
            print("trigger=" + ",".join(str(v) for v in values))
            pos += TRIGGER.size
        print(f"tail={data[pos:].hex()}")
    except (ValueError, struct.error) as e:
        print(f"damaged: {e}", file=sys.stderr)
        return 2
    return 0


def write(path):
    values = {}
    triggers = []
    for line in sys.stdin.read().splitlines():
        if "=" not in line:
            continue
        key, value = line.split("=", 1)
        if key == "trigger":
            triggers.append([int(v) for v in value.split(",")])
        else:
            values[key] = value
    num = lambda k, d: int(values.get(k, str(d)), 0)
    out = bytearray(FIXED.pack(
        num("product_version", 0x0400), num("file_version", 1),
        uuid.UUID(values["uuid"]).bytes_le if "uuid" in values else uuid.uuid4().bytes_le,
        FIXED.size + 2, 0, num("retry_count", 0), num("retry_interval", 0),
        num("idle_deadline", 60), num("idle_wait", 10), num("priority", 0x20),
        num("max_run_time", 259200000), num("exit_code", 0), num("status", 0x41303),
        num("flags", 0), *([0] * 8)))
    out += struct.pack("<H", 0)
    for name in TEXTS:
        text = values.get(name, "")
        if text:
            encoded = (text + "\0").encode("utf-16-le")
            out += struct.pack("<H", len(encoded) // 2) + encoded
        else:
            out += struct.pack("<H", 0)
    for name, default in [("user_data", ""), ("reserved_data", "0313040000000000")]:
        raw = bytes.fromhex(values.get(name, default))
        out += struct.pack("<H", len(raw)) + raw
    struct.pack_into("<H", out, 22, len(out))
    out += struct.pack("<H", len(triggers))
    for t in triggers:
        out += TRIGGER.pack(48, 0, *t[0:16], 0, t[16])
    out += bytes.fromhex(values.get("tail", ""))
    open(path, "wb").write(bytes(out))
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "dump":
        sys.exit(dump(sys.argv[2]))
    if len(sys.argv) == 3 and sys.argv[1] == "write":
        sys.exit(write(sys.argv[2]))
    print(__doc__, file=sys.stderr)
    sys.exit(1)
