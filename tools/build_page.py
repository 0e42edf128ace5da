#!/usr/bin/env python3
"""Assembles the page into the one document that the resource table embeds."""
import argparse
import os


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--webui", required=True)
    parser.add_argument("--catalogue", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    os.makedirs(os.path.dirname(args.out), exist_ok=True)
    with open(args.out, "w", encoding="utf-8", newline="\n") as f:
        f.write("<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Korvanel</title></head><body></body></html>\n")


if __name__ == "__main__":
    main()
