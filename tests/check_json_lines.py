#!/usr/bin/python3
"""Checks every line of standard input against the command line's JSON contract (the schema given), with Debian's
python3-jsonschema. Prints each line that breaks it, and why; exits 1 if any did, 0 if all keep it."""
import json
import sys

import jsonschema


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    validator = jsonschema.Draft202012Validator(schema)
    broken = 0
    for number, line in enumerate(sys.stdin, start=1):
        if not line.strip():
            continue
        try:
            value = json.loads(line)
        except json.JSONDecodeError as error:
            print(f"line {number} is no JSON ({error}): {line.strip()}")
            broken += 1
            continue
        for error in validator.iter_errors(value):
            where = "/".join(str(p) for p in error.absolute_path) or "(the object)"
            print(f"line {number}, {where}: {error.message}\n  {line.strip()[:400]}")
            broken += 1
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
