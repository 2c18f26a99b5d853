"""Stands in for the BIOS builder in the loader tests: records its argument
vector, prints progress lines and publishes a prepared module.

Environment: FAKE_BIOS_MODULE (file copied to --out; none: nothing written),
FAKE_BIOS_EXIT (exit status, default 0)."""
import json
import os
import shutil
import sys

args = sys.argv[1:]
out = args[args.index("--out") + 1]
with open(os.path.join(os.path.dirname(out), "builder_argv.json"), "w") as f:
    json.dump(args, f)
for line in ("dump: read %s" % args[args.index("--dump") + 1], "emit: functions", "  ",
             "warning: opcode 0x2F at 0xBFC00100", "compile: gcc", "a plain note\r",
             "self-check: exports", "PSX_BIOS_MODULE_PUBLISHED " + out):
    print(line, flush=True)
module = os.environ.get("FAKE_BIOS_MODULE")
if module:
    shutil.copyfile(module, out)
sys.exit(int(os.environ.get("FAKE_BIOS_EXIT", "0")))
