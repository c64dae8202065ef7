#!/usr/bin/python3
"""quorctl through its command line on either build (the Windows program under Wine through the
build's runner): its exit statuses, its JSON documents, its plugin line, and its metrics read by the
Prometheus client library's own exposition-format parser.

usage: console_cases.py [--runner RUNNER] PROGRAM GROUP
"""
import json
import os
import subprocess
import sys

from prometheus_client.parser import text_string_to_metric_families

RUNNER = []
PROGRAM = ""
FAILURES = []


FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures")


def quorctl(*arguments, scenario=None, stdin=subprocess.DEVNULL):
    environment = dict(os.environ)
    if scenario:
        environment["QUOR_SIM_SCENARIO"] = os.path.join(FIXTURES, scenario)
    run = subprocess.run(RUNNER + [PROGRAM] + list(arguments), stdin=stdin, capture_output=True, timeout=240, env=environment)
    out = run.stdout.decode("utf-8").replace("\r", "")
    err = run.stderr.decode("utf-8", "replace").replace("\r", "")
    return run.returncode, out, err


def expect(condition, what, detail=""):
    if not condition:
        FAILURES.append(what + ("\n" + detail if detail else ""))


def document(out):
    try:
        return json.loads(out)
    except ValueError:
        return None


UNPLUG_MEMBER = ["--sim", "unplug 3"]
# The RAID driver's configuration requests all fail: only the ports and the DVD drive remain.
RAID_UNREADABLE = ["--sim", 'fault {"kind": "fail", "code": "0xC3512010"}']


def check_group():
    cases = [
        # arguments, exit status, plugin exit status, plugin line start
        ([], 0, 0, "QUOR OK - 2 volumes"),
        (UNPLUG_MEMBER, 5, 2, "QUOR CRITICAL - Stripe failed; HD1T7A90215 missing; Array_0000 degraded; Mirror degraded | "
                              "volumes=2 degraded=1 failed=1"),
        (["--sim", "smart 3 on"], 5, 2, "QUOR CRITICAL - HD1T7A90215 SMART threshold exceeded |"),
        (RAID_UNREADABLE, 5, 3, "QUOR UNKNOWN - RAID state unknown |"),
    ]
    for arguments, status, plugin, line in cases:
        code, out, err = quorctl(*arguments, "check")
        expect(code == status, f"check {arguments}: exit {code}, expected {status}", out + err)
        code, out, err = quorctl(*arguments, "--json", "check")
        j = document(out)
        expect(j is not None and j["quorctl"]["exit_status"] == status and j["check"]["ok"] == (status == 0),
               f"--json check {arguments}", out)
        code, out, err = quorctl(*arguments, "check", "--format", "nagios")
        expect(code == plugin, f"check --format nagios {arguments}: exit {code}, expected {plugin}", out + err)
        expect(out.startswith(line) and out.count("\n") == 1, f"check --format nagios {arguments}: one plugin line", out)
    # A lost member of a mirror alone is a warning, not critical.
    code, out, _ = quorctl(*UNPLUG_MEMBER, "check", scenario="console_mirror.json")
    expect(code == 1, f"a degraded mirror: exit {code}", out)
    code, out, _ = quorctl(*UNPLUG_MEMBER, "check", "--format", "nagios", scenario="console_mirror.json")
    expect(code == 1 and out.startswith("QUOR WARNING - Array_0000 degraded; Mirror degraded; M1 missing | volumes=1 degraded=1"),
           "a degraded mirror: plugin WARNING", out)
    _, out, _ = quorctl(*RAID_UNREADABLE, "--json", "check")
    j = document(out)
    expect(j is not None and j["check"]["raid_state"] == "unknown" and j["check"]["problems"][0]["kind"] == "raid",
           "the unreadable RAID state is a problem of its own", out)
    # No driver at all: the plugin says UNKNOWN, not a console error.
    code, out, _ = quorctl("--sim", 'fault {"kind": "fail"}', "check", "--format", "nagios")
    expect(code == 3 and out.startswith("QUOR UNKNOWN - "), "no driver: plugin UNKNOWN", out)
    code, _, err = quorctl("check", "--format", "pretty")
    expect(code == 2, "an unknown format is a usage error", err)
    code, out, _ = quorctl("check", "--help")
    expect(code == 0 and "5 when something is critical" in out and "3 UNKNOWN" in out, "check --help names the statuses", out)


def samples(text):
    found = {}
    for family in text_string_to_metric_families(text):
        expect(family.type == "gauge", f"{family.name} is a gauge")
        expect(family.documentation != "", f"{family.name} has its help")
        expect(family.name.startswith("quor_"), f"{family.name} is a quor_ metric")
        for s in family.samples:
            expect("controller" in s.labels, f"{s.name} has a controller label")
            found[(s.name, s.labels.get("name"), s.labels.get("state"))] = s.value
    return found


def metrics_group():
    code, out, err = quorctl(*UNPLUG_MEMBER, "metrics")
    expect(code == 0, f"metrics exit {code}", err)
    m = samples(out)
    expect(m.get(("quor_object_state", "Mirror", "degraded")) == 1, "Mirror degraded", out)
    expect(m.get(("quor_object_state", "Mirror", "online")) == 0, "Mirror not online")
    expect(m.get(("quor_object_state", "HD1T7A90215", "missing")) == 1, "the member is missing")
    expect(m.get(("quor_object_health", "Stripe", None)) == 2, "Stripe critical")
    expect(m.get(("quor_capacity_bytes", "Mirror", None)) == 512000 * 1048576, "Mirror's capacity")
    expect(m.get(("quor_health", None, None)) == 2, "the whole is critical")
    expect(m.get(("quor_raid_state_known", None, None)) == 1, "the RAID state is known")

    m = samples(quorctl("--sim", "smart 3 on", "metrics")[1])
    expect(m.get(("quor_disk_smart_alarm", "HD1T7A90215", None)) == 1, "SMART alarm")
    expect(m.get(("quor_disk_smart_alarm", "HD1T5B40388", None)) == 0, "no SMART alarm")
    m = samples(quorctl(*RAID_UNREADABLE, "metrics")[1])
    expect(m.get(("quor_raid_state_known", None, None)) == 0, "the RAID state is unknown")
    m = samples(quorctl("metrics", scenario="console_rebuild.json")[1])
    ratio = m.get(("quor_volume_rebuild_progress_ratio", "Mirror", None))
    expect(ratio is not None and 0 < ratio < 1, f"a rebuild's progress ratio: {ratio}")
    expect(m.get(("quor_volume_migration_progress_ratio", "Mirror", None)) == 0, "no migration")
    # Label values are escaped: a serial with a quote and a backslash reads back as it is.
    plugged = 'plug 7 {"model": "HDD 1000G", "serial": "Q\\"X\\\\Y", "sectors": 1953525168}'
    m = samples(quorctl("--sim", plugged, "metrics")[1])
    expect(m.get(("quor_object_state", 'Q"X\\Y', "online")) == 1, "an escaped label value")


GROUPS = {"check": check_group, "metrics": metrics_group}


def main():
    global RUNNER, PROGRAM
    args = sys.argv[1:]
    if args[0] == "--runner":
        RUNNER = [args[1]] if args[1] else []
        args = args[2:]
    PROGRAM, group = args
    GROUPS[group]()
    for f in FAILURES:
        print("FAILED:", f)
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
