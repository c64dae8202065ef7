#!/usr/bin/python3
"""quorctl through its command line on either build (the Windows program under Wine through the
build's runner): its exit statuses, its JSON documents, its plugin line, and its metrics read by the
Prometheus client library's own exposition-format parser.

usage: console_cases.py [--runner RUNNER] PROGRAM GROUP
"""
import json
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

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
# Only the RAID driver's disk table fails: the arrays' and volumes' own rows still read "online".
DISK_TABLE_UNREADABLE = ["--sim", 'fault {"kind": "fail", "group": 3}']
# The RAID driver's configuration requests all fail: only the ports and the DVD drive remain.
RAID_UNREADABLE = ["--sim", 'fault {"kind": "fail", "code": "0xC3512010"}']


def check_group():
    cases = [
        # arguments, exit status, plugin exit status, plugin line start
        ([], 0, 0, "QUOR OK - 2 volumes"),
        (UNPLUG_MEMBER, 5, 2, "QUOR CRITICAL - Stripe failed; HD1T7A90215 missing; Array_0000 degraded; Mirror degraded | "
                              "volumes=2 degraded=1 failed=1"),
        (["--sim", "smart 3 on"], 5, 2, "QUOR CRITICAL - HD1T7A90215 SMART threshold exceeded |"),
        # An unknown RAID state is critical for both, and counts of what was not read are left out.
        (RAID_UNREADABLE, 5, 2, "QUOR CRITICAL - RAID state unknown\n"),
        (DISK_TABLE_UNREADABLE, 5, 2, "QUOR CRITICAL - RAID state unknown\n"),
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
    # In AHCI mode a SMART alarm is critical too, a disk's as an ATAPI device's.
    for port, name in (("1", "HDD500"), ("2", "9F077D5F")):
        code, out, _ = quorctl("--sim", f"smart {port} on", "check", scenario="console_ahci.json")
        expect(code == 5 and name in out and "SMART threshold exceeded" in out, f"a SMART alarm of {name} in AHCI mode", out)
        code, out, _ = quorctl("--sim", f"smart {port} on", "--json", "show", name, scenario="console_ahci.json")
        j = document(out)
        expect(j is not None and j["object"]["health"] == "critical" and j["object"]["smart_alarm"] is True,
               f"show: the health of {name} is critical", out)
    # A lost member of a mirror alone is a warning, not critical; nothing here could replace it.
    code, out, _ = quorctl(*UNPLUG_MEMBER, "check", scenario="console_mirror.json")
    expect(code == 1, f"a degraded mirror: exit {code}", out)
    code, out, _ = quorctl(*UNPLUG_MEMBER, "check", "--format", "nagios", scenario="console_mirror.json")
    expect(code == 1 and out.startswith("QUOR WARNING - Array_0000 degraded; Mirror degraded; M1 missing; Mirror has no spare or free "
                                        "disk to replace a member (needs at least 931.5 GiB) | volumes=1 degraded=1"),
           "a degraded mirror: plugin WARNING", out)
    # What could not be read is not shown healthy: its state and health are unknown in list and show.
    j = document(quorctl(*DISK_TABLE_UNREADABLE, "--json", "list")[1])
    raid = {o["name"]: (o["state"], o["health"]) for o in j["objects"] if o["kind"] in ("array", "volume")}
    expect(raid == {"Array_0000": ("unknown", "unknown"), "Mirror": ("unknown", "unknown"), "Stripe": ("unknown", "unknown")},
           "arrays and volumes of unreadable RAID tables are unknown", json.dumps(raid))
    _, out, err = quorctl(*DISK_TABLE_UNREADABLE, "show", "Mirror")
    expect("  state    unknown\n" in out and "  health   unknown" in out and "the RAID state is unknown" in err,
           "show: an unreadable volume is unknown", out + err)
    _, out, _ = quorctl(*DISK_TABLE_UNREADABLE, "list")
    expect(" online " not in "".join(l for l in out.splitlines(True) if " volume " in l or " array " in l),
           "list: no array or volume reads online", out)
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
    m = samples(quorctl(*DISK_TABLE_UNREADABLE, "metrics")[1])
    expect(m.get(("quor_object_state", "Mirror", "unknown")) == 1 and ("quor_object_health", "Mirror", None) not in m and
           ("quor_volume_rebuild_progress_ratio", "Mirror", None) not in m, "an unread volume: state unknown, no health, no progress")
    # Nothing to read still gives an exposition that says so, for the collector to replace its last file with.
    for arguments, scenario, status in ((["--sim", 'fault {"kind": "fail"}'], None, 110), ([], "no-such-scenario.json", 3)):
        code, out, err = quorctl(*arguments, "metrics", scenario=scenario)
        m = samples(out)
        expect(code == status and m == {("quor_up", None, None): 0}, f"metrics {arguments} {scenario}: quor_up 0, exit {code}", out + err)
    # The documentation names the metrics that are printed, and every one of them.
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "console.md")) as f:
        # The alert channels' series need the monitor's configuration; tests/alerts checks them.
        documented = set(re.findall(r"\bquor_[a-z_]+\b", f.read())) - {"quor_alert_channel_up", "quor_alert_deliveries_total"}
    printed = {family.name for family in text_string_to_metric_families(quorctl(*UNPLUG_MEMBER, "metrics")[1])}
    expect(documented == printed, "docs/console.md names the metrics metrics prints",
           f"only documented: {sorted(documented - printed)}, only printed: {sorted(printed - documented)}")
    m = samples(quorctl("metrics", scenario="console_rebuild.json")[1])
    ratio = m.get(("quor_volume_rebuild_progress_ratio", "Mirror", None))
    expect(ratio is not None and 0 < ratio < 1, f"a rebuild's progress ratio: {ratio}")
    expect(m.get(("quor_volume_migration_progress_ratio", "Mirror", None)) == 0, "no migration")
    # Label values are escaped: a serial with a quote and a backslash reads back as it is.
    plugged = 'plug 7 {"model": "HDD 1000G", "serial": "Q\\"X\\\\Y", "sectors": 1953525168}'
    m = samples(quorctl("--sim", plugged, "metrics")[1])
    expect(m.get(("quor_object_state", 'Q"X\\Y', "online")) == 1, "an escaped label value")


def members_group():
    code, out, err = quorctl(*UNPLUG_MEMBER, "show", "Mirror")
    expect(code == 0 and "Members\n  DISK         PORT  ROLE    STATE\n  HD1T7A90215  -     member  missing\n"
           "  HD1T5B40388  4     member  online\n" in out, "show names each member with its port, role and state", out + err)
    j = document(quorctl(*UNPLUG_MEMBER, "--json", "show", "Mirror")[1])
    expect(j["object"]["members"] == [{"handle": 6, "name": "HD1T7A90215", "port": None, "role": "member", "state": "missing",
                                       "slot": None, "last_seen": None},
                                      {"handle": 7, "name": "HD1T5B40388", "port": 4, "role": "member", "state": "online",
                                       "slot": None, "last_seen": None}],
           "JSON members", json.dumps(j["object"].get("members")))
    j = document(quorctl(*UNPLUG_MEMBER, "--json", "list")[1])
    array = [o for o in j["objects"] if o["name"] == "Array_0000"][0]
    expect([m["name"] for m in array["members"]] == ["HD1T7A90215", "HD1T5B40388"], "list --json: the array's members")

    # A missing disk has no port and no queue depth; a failed volume no driver words.
    _, out, _ = quorctl(*UNPLUG_MEMBER, "show", "HD1T7A90215")
    expect("  port " not in out and "queue depth" not in out and "255" not in out, "a missing disk shows no port", out)
    disk = document(quorctl(*UNPLUG_MEMBER, "--json", "show", "HD1T7A90215")[1])["object"]
    expect(disk["port"] is None and disk["port_number"] is None and disk["queue_depth"] is None, "JSON: a missing disk's port is null")
    _, out, _ = quorctl(*UNPLUG_MEMBER, "show", "Stripe")
    expect("second state" not in out and "map state" not in out, "the driver's words only under --raw", out)
    _, out, _ = quorctl(*UNPLUG_MEMBER, "--raw", "show", "Stripe")
    expect("second state" in out, "--raw shows the driver's words", out)
    for arguments, hidden in ((["status"], "second limit"), (["show", "Array_0000"], "driver field 165"), (["show", "Mirror"], "device-state-bit0")):
        _, out, _ = quorctl(*arguments)
        _, raw, _ = quorctl("--raw", *arguments)
        expect(hidden not in out and hidden in raw, f"{hidden}: only under --raw", out)

    # Media from identify word 217; exact sizes from the identify sector count.
    for rotation, media in ((0, "unknown"), (1, "SSD"), (5400, "HDD")):
        plugged = 'plug 7 {"model": "DISK Z", "serial": "Z0", "sectors": 1000001, "rotation": %d}' % rotation
        _, out, _ = quorctl("--sim", plugged, "--json", "show", "Z0")
        j = document(out)
        expect(j is not None and j["object"]["media"] == media, f"rotation {rotation}: media {media}", out)
        expect(j is not None and j["object"]["size_bytes"] == 1000001 * 512, "the size is the sector count times 512", out)
    _, out, _ = quorctl("--sim", 'plug 7 {"model": "DISK Z", "serial": "Z0", "sectors": 1000001, "rotation": 0}', "--bytes", "show", "Z0")
    expect("  size         512000512 B\n" in out and "  media        unknown\n" in out, "--bytes is exact", out)

    _, out, _ = quorctl("levels", scenario="console_ahci.json")
    expect(out == "no RAID: the controller is in AHCI mode, so no RAID level can be used\n", "levels in AHCI mode", out)
    j = document(quorctl("--json", "levels", scenario="console_ahci.json")[1])
    expect(j["levels"] == [] and j["messages"][0]["severity"] == "info", "levels --json in AHCI mode", json.dumps(j))
    # Outside RAID mode a disk the RAID driver does not use has no usage at all, wherever it is shown.
    _, out, _ = quorctl("show", "SSD256", scenario="console_ahci.json")
    expect("  usage        none\n" in out, "show in AHCI mode: usage none", out)
    j = document(quorctl("--json", "show", "SSD256", scenario="console_ahci.json")[1])
    expect(j is not None and j["object"]["usage"] == "none", "show --json in AHCI mode: usage none", json.dumps(j))
    j = document(quorctl("--json", "list", scenario="console_ahci.json")[1])
    expect(j is not None and [o["usage"] for o in j["objects"] if o["kind"] == "disk"] == ["none", "none"],
           "list --json in AHCI mode: usage none", json.dumps(j))
    _, out, _ = quorctl("show", "SS512A7K3Q90")
    expect("  usage        pass-through\n" in out, "show in RAID mode: usage pass-through", out)

    _, out, _ = quorctl("show", "Port 2", scenario="dm_pm_raid.json")
    expect("  devices  PMPASS00, PMMEMBER01\n" in out, "a port multiplier's port shows every device", out)


FAST = ["--sim", "set inProgressReads 0", "--sim", "set migrationMBps 0"]
PASS_THROUGH = "SS512A7K3Q90,HX3T0D2K1A7M55QW8R4Z"


def safety_group():
    # The dry run fails wherever the real run would, with the same code and the same reason.
    refusals = [
        # create arguments, exit status, reason
        (["--level", "raid1", "--disks", PASS_THROUGH], 133, "a volume needs a name"),
        (["--level", "raid1", "--disks", PASS_THROUGH, "--name", "my vol"], 136, 'volume name "my vol" holds a space'),
        (["--level", "raid1", "--disks", PASS_THROUGH, "--name", "2024"], 136, 'volume name "2024" does not start with a letter'),
        (["--level", "raid1", "--disks", PASS_THROUGH, "--name", "Mirror"], 135, 'a volume named "Mirror" exists already'),
        (["--level", "raid1", "--disks", PASS_THROUGH + ",HD1T7A90215", "--name", "D"], 152, "RAID 1 needs 2 disks, 3 given"),
        (["--level", "raid0", "--disks", PASS_THROUGH, "--name", "D", "--strip", "48K"], 149,
         "strip 48 KiB: RAID 0 allows 2-64 KiB, powers of two"),
        (["--level", "raid1", "--disks", PASS_THROUGH, "--name", "D", "--strip", "4K"], 149, "strip 4 KiB: RAID 1 allows 32 KiB only"),
    ]
    for arguments, status, reason in refusals:
        for dry in (["--check"], ["--yes"]):
            code, out, err = quorctl(*FAST, "create", *arguments, *dry)
            expect(code == status and reason in err and "corrected" not in out + err,
                   f"create {arguments} {dry}: exit {code}, expected {status} with '{reason}'", out + err)
        j = document(quorctl(*FAST, "--json", "create", *arguments, "--check")[1])
        expect(j is not None and j["quorctl"]["exit_status"] == status and reason in j["error"]["message"], f"--json create {arguments}")
    code, _, err = quorctl(*FAST, "modify", "Mirror", "--add", "HD1T5B40388", "--check")
    expect(code == 140 and "HD1T5B40388 is a member of Array_0000" in err, "--add of another array's disk", err)
    # What the driver would refuse only after claiming the disk, the check refuses too, and the real
    # run refuses it before anything is claimed.
    expand_refusals = [
        # scenario, modify arguments, exit status, reason
        (None, ["Mirror", "--add", "SS512A7K3Q90"], 140,
         "disks can be added only to a volume that is alone in its array, and Array_0000 also holds Stripe"),
        ("console_expand.json", ["Mirror", "--add", "NEWSSD0001"], 152, "RAID 1 needs 2 disks, 3 with the added disks"),
        ("console_expand.json", ["Stripe", "--level", "raid5", "--add", "NEWSSD0001,NEWSSD0002,M1,M2,S1"], 140, "M1 is a member"),
        (None, ["Mirror", "--level", "raid5"], 157, "RAID 1 to RAID 5 needs added disks: give them with --add (in no array now: "
                                                    "SS512A7K3Q90, HX3T0D2K1A7M55QW8R4Z)"),
        (None, ["Stripe", "--level", "raid1"], 158, "the driver does not migrate RAID 0 to RAID 1; Stripe can become RAID 0, RAID 5"),
        (None, ["Mirror", "--level", "cng"], 131, "the driver does not support CnG; it supports RAID 0, RAID 1, RAID 10, RAID 5"),
        ("console_expand.json", ["Stripe", "--add", "SMALL0003"], 169,
         "SMALL0003 (300.0 GiB) is smaller than the 390.6 GiB each member of Stripe holds"),
        ("console_expand.json", ["Mirror", "--level", "raid5", "--add", "NEWSSD0001,SMALL0003"], 169,
         "SMALL0003 (300.0 GiB) is smaller than the 500.0 GiB each member of Mirror holds"),
        (None, UNPLUG_MEMBER + ["Mirror", "--name", "M"], 151, "Mirror cannot be changed while Array_0000 is degraded"),
        ("console_rebuild.json", ["Mirror", "--level", "raid0"], 151, "Mirror cannot be changed while Array_0000 is rebuilding"),
    ]
    for scenario, arguments, status, reason in expand_refusals:
        sim = arguments[:2] if arguments[0] == "--sim" else []
        for dry in (["--check"], ["--yes"]):
            code, out, err = quorctl(*FAST, *sim, "modify", *arguments[len(sim):], *dry, scenario=scenario)
            expect(code == status and reason in err and "left these changes" not in err,
                   f"modify {arguments} {dry} ({scenario}): exit {code}, expected {status} with '{reason}'", out + err)
    # A spare cannot be added (the driver's claim of it fails), in the check as in the real run.
    state = tempfile.mkdtemp()
    spare = ["--sim-state", os.path.join(state, "spare.json")]
    code, out, err = quorctl(*FAST, *spare, "disk", "NEWSSD0001", "spare", "--yes", scenario="console_expand.json")
    expect(code == 0, "NEWSSD0001 becomes a spare", out + err)
    for dry in (["--check"], ["--yes"]):
        code, out, err = quorctl(*FAST, *spare, "modify", "Stripe", "--add", "NEWSSD0001", *dry, scenario="console_expand.json")
        expect(code == 140 and "NEWSSD0001 is a spare disk; --add takes pass-through disks" in err, f"a spare added {dry}", out + err)
    shutil.rmtree(state)
    # The strip a change of level gives is the new level's default, and the check says so.
    for volume, level, extra, strip in (("Mirror", "raid0", [], "64.0 KiB (the default of RAID 0)"),
                                        ("Stripe", "raid5", ["--add", "NEWSSD0001"], "32.0 KiB (the default of RAID 5)")):
        code, out, err = quorctl(*FAST, "modify", volume, "--level", level, *extra, "--check", scenario="console_expand.json")
        expect(code == 0 and f"strip: {strip}\n" in out, f"modify {volume} --level {level} --check: the strip", out + err)
        j = document(quorctl(*FAST, "--json", "modify", volume, "--level", level, *extra, "--yes", scenario="console_expand.json")[1])
        expect(j is not None and j["object"]["strip_bytes"] == j["corrections"]["strip_bytes"] and
               f"{j['object']['strip_bytes'] // 1024}.0 KiB" == strip.split(" (")[0], f"modify {volume} --level {level}: the driver's strip",
               json.dumps(j and j.get("object")))
    code, out, err = quorctl(*FAST, "modify", "Stripe", "--add", "NEWSSD0001", "--check", scenario="console_expand.json")
    expect(code == 0 and "strip" not in out, "added disks keep the strip", out + err)
    # Refusals the library gives by code alone say what is wrong and what would work.
    code, _, err = quorctl(*FAST, "create", "--level", "raid0", "--disks", "HD1T7A90215,HD1T5B40388", "--name", "D", "--check")
    expect(code == 156 and "Array_0000 holds 2 volumes, as many volumes as the driver allows in one array; give disks that are in no "
                           "array (SS512A7K3Q90, HX3T0D2K1A7M55QW8R4Z)" in err, "a full array", err)
    code, _, err = quorctl(*FAST, "create", "--level", "cng", "--disks", PASS_THROUGH, "--name", "D", "--check")
    expect(code == 131 and "the driver does not support CnG; it supports RAID 0, RAID 1, RAID 10, RAID 5" in err, "cng", err)
    # levels lists the strips create takes.
    levels = document(quorctl("--json", "levels")[1])["levels"]
    raid0 = [l for l in levels if l["level"] == "raid0"][0]
    expect(raid0["level_name"] == "RAID 0" and raid0["strip_bytes"][0] == 2048, "levels --json: ids, names and strips", json.dumps(raid0))
    for strip in raid0["strip_bytes"] + [1024, 128 * 1024]:
        code, _, err = quorctl(*FAST, "create", "--level", "raid0", "--disks", PASS_THROUGH, "--name", "D", "--strip", str(strip // 1024),
                               "--check")
        expect((code == 0) == (strip in raid0["strip_bytes"]), f"create takes strip {strip} exactly when levels lists it", err)

    # Nothing destroyed without consent: without a terminal, only with --yes (exit 4).
    for arguments, disks in (
            (["create", "--level", "raid1", "--disks", PASS_THROUGH, "--name", "D"], ["SS512A7K3Q90 (476.9 GiB, SATA SSD 512G)",
                                                                                     "HX3T0D2K1A7M55QW8R4Z (2.7 TiB, HDD 3000G 7200)"]),
            (["disk", "SS512A7K3Q90", "claim"], ["SS512A7K3Q90 (476.9 GiB, SATA SSD 512G)"]),
            (["volume", "Mirror", "use-disk", "SS512A7K3Q90"], ["SS512A7K3Q90 (476.9 GiB, SATA SSD 512G)"]),
            (["modify", "Stripe", "--level", "raid5", "--add", "NEWSSD0001"], ["NEWSSD0001 (931.5 GiB, SSD 1000G)"]),
            (["volume", "Stripe", "delete"], [])):
        scenario = "console_expand.json" if arguments[0] == "modify" else None
        code, out, err = quorctl(*FAST, *arguments, scenario=scenario)
        expect(code == 4 and "give --yes" in err and all(d in err for d in disks), f"{arguments}: not without consent", err)
        code, out, err = quorctl(*FAST, *arguments, "--yes", scenario=scenario)
        expect(code != 4 and "give --yes" not in err, f"{arguments} --yes: exit {code}", out + err)
    _, _, err = quorctl(*FAST, "create", "--level", "raid1", "--disks", PASS_THROUGH, "--name", "D", "--check")
    expect("the disks differ in size by more than 10 % (476.9 GiB to 2.7 TiB)" in err and "2.3 TiB of 3.2 TiB stay unused" in err,
           "the size difference is warned of", err)
    j = document(quorctl(*FAST, "--json", "create", "--level", "raid1", "--disks", PASS_THROUGH, "--name", "D", "--check")[1])
    expect(j["messages"][0]["severity"] == "warning" and "differ in size" in j["messages"][0]["text"], "the warning in messages")

    # A failed action says what it left changed and how to undo it.
    claim_fails = ["--sim", 'fault {"kind": "claimFail", "port": 0}']
    code, out, err = quorctl(*FAST, *claim_fails, "create", "--level", "raid1", "--disks", PASS_THROUGH, "--name", "D", "--yes")
    expect(code == 142 and "disk HX3T0D2K1A7M55QW8R4Z  usage pass-through -> claimed" in err and
           "to undo: quorctl disk HX3T0D2K1A7M55QW8R4Z pass-through" in err, "a failed create's stranded disk", err)
    j = document(quorctl(*FAST, *claim_fails, "--json", "create", "--level", "raid1", "--disks", PASS_THROUGH, "--name", "D", "--yes")[1])
    expect(j["undo"] == ["quorctl disk HX3T0D2K1A7M55QW8R4Z pass-through"] and j["left_changed"][0]["was"] == {"usage": "pass-through"},
           "left_changed and undo in JSON", json.dumps(j))
    expect(j["driver_error"] is None, "no refusal of the driver's own", json.dumps(j))
    # Behind a bare SizeQueryFailed or CommitFailed: the driver's own number and text.
    refused = [
        # trigger, error number, text, command
        (4, 7, "Volume name is not unique", ["create", "--level", "raid1", "--disks", PASS_THROUGH, "--name", "D", "--check"]),
        (4, 7, "Volume name is not unique", ["create", "--level", "raid1", "--disks", PASS_THROUGH, "--name", "D", "--yes"]),
        (9, 41, "Raid level invalid", ["modify", "Stripe", "--level", "raid5", "--add", "NEWSSD0001", "--yes"]),
    ]
    for trigger, number, text, command in refused:
        fault = ["--sim", "fault " + json.dumps({"kind": "triggerError", "trigger": trigger, "error": number, "message": text})]
        scenario = "console_expand.json" if command[0] == "modify" else None
        code, _, err = quorctl(*FAST, *fault, *command, scenario=scenario)
        expect(code in (144, 145) and f"quorctl: the driver said: #{number} {text}\n" in err, f"{command}: the driver's reason", err)
        if command[0] == "modify":
            expect("disk NEWSSD0001  usage pass-through -> claimed" in err and "to undo: quorctl disk NEWSSD0001 pass-through" in err,
                   "a failed modify says what it left claimed", err)
        j = document(quorctl(*FAST, *fault, "--json", *command, scenario=scenario)[1])
        expect(j is not None and j["driver_error"] == {"number": number, "text": text}, f"--json {command}: driver_error", json.dumps(j))
    code, _, err = quorctl(*FAST, *claim_fails, "disk", "SS512A7K3Q90", "claim", "--yes")
    expect(code == 122 and "the driver left SS512A7K3Q90 a pass-through disk" in err, "a claim that did not claim fails", err)
    code, out, err = quorctl(*FAST, "create", "--level", "raid1", "--disks", PASS_THROUGH, "--name", "D", "--size", "1", "--check")
    expect(code == 147 and "size 1.0 MiB: the smallest volume is 2.0 MiB" in err and "corrected" not in out + err, "a refused size", out + err)


STATES = {"online", "degraded", "failed", "rebuilding", "migrating", "missing", "spare", "sync-pending", "connected", "empty", "unknown"}


def empty_texts(value, where=""):
    """Every place in a document that holds "" (absent is null)."""
    if value == "":
        return [where]
    if isinstance(value, dict):
        return [p for k, v in value.items() for p in empty_texts(v, where + "." + k)]
    if isinstance(value, list):
        return [p for i, v in enumerate(value) for p in empty_texts(v, f"{where}[{i}]")]
    return []


def references(value, where=""):
    """Every parent, port, device and member: each names a handle and a name."""
    found = []
    if isinstance(value, dict):
        for k, v in value.items():
            if k in ("parent", "port", "device") and isinstance(v, dict):
                found.append((where + "." + k, v))
            found += references(v, where + "." + k)
    elif isinstance(value, list):
        for i, v in enumerate(value):
            found += references(v, f"{where}[{i}]")
    return found


def conventions_group():
    for arguments, scenario in ((UNPLUG_MEMBER + ["--json", "list"], None), (["--json", "list"], "console_rebuild.json"),
                                (["--json", "show", "Mirror"], "console_rebuild.json"), (["--json", "list"], "console_ahci.json")):
        j = document(quorctl(*arguments, scenario=scenario)[1])
        objects = j.get("objects") or [j["object"]]
        expect(all(o["state"] in STATES for o in objects), f"{arguments}: state words", json.dumps([o["state"] for o in objects]))
        expect(empty_texts(j) == [], f"{arguments}: null, never \"\"", json.dumps(empty_texts(j)))
        expect(all(set(r) == {"handle", "name"} for _, r in references(j)), f"{arguments}: references are handle and name")
        expect(isinstance(j["messages"], list), f"{arguments}: messages")
    mirror = document(quorctl("--json", "show", "Mirror", scenario="console_rebuild.json")[1])["object"]
    expect(mirror["state"] == "rebuilding" and 0 < mirror["progress_percent"] < 100, "progress apart from the state", json.dumps(mirror))
    expect(mirror["level"] == "raid1" and mirror["level_name"] == "RAID 1", "level id and name")
    expect(all(set(m) == {"handle", "name", "port", "role", "state", "slot", "last_seen"} for m in mirror["members"]), "members")

    # Each kind's keys and its raw numbers' keys in the documents' order, a missing disk's too; and the
    # controller's, nested ones by their paths.
    disk = (["usage", "serial", "alt_serial", "model", "firmware", "drive_path", "media", "link_speed_gbps", "queue_depth",
             "port_number", "target_id", "port", "flags", "smart_alarm", "slot", "last_seen", "smart_attributes", "identify_data"],
            ["device_state", "device_usage", "device_address", "device_flags", "link_speed"])
    volume = (["level", "level_name", "strip_bytes", "member_count", "domains", "progress_percent", "rate_bytes_per_second",
               "seconds_left", "sync", "flags", "members"],
              ["level_bit", "second_state", "migration", "map_state", "map_migrating", "flags", "volume_status", "volume_status2",
               "volume_size_mb", "migration_progress", "migration_scale", "cfg_migr_state", "cfg_map_state_high",
               "cfg_map_state_low", "volume_flags", "sync_option", "migration_state"])
    array = (["disk_count", "volume_count", "free_bytes_per_member", "flags", "members"],
             ["array_status", "array_field165", "array_field167", "array_flags"])
    port = (["number", "flags", "device", "devices", "slot"], ["port_status", "port_address", "port_flags"])
    for sim, name, (keys, raw) in (([], "HD1T7A90215", disk), (UNPLUG_MEMBER, "HD1T7A90215", disk), ([], "SS512A7K3Q90", disk),
                                   ([], "995DD845", disk), ([], "Mirror", volume), ([], "Array_0000", array), ([], "P7", port)):
        o = document(quorctl(*sim, "--json", "show", name, "--identify")[1])["object"]
        expect(list(o) == ["handle", "kind", "name", "state", "health", "health_reason", "size_bytes", "parent"] + keys + ["raw"]
               and list(o["raw"]) == ["object_kind", "standalone"] + raw, f"{sim} {name}: the keys in order", json.dumps(o))
    def paths(value, prefix=""):
        return [p for k, v in value.items() for p in [prefix + k] + (paths(v, prefix + k + ".") if isinstance(v, dict) else [])]
    system = document(quorctl("--json", "status")[1])["system"]
    expect(paths(system) == ["mode", "driver_answers", "simulator", "port_count", "pci", "pci.vendor_id", "pci.device_id",
                             "pci.subsystem_vendor_id", "pci.subsystem_id", "pci.revision_id", "pci.sub_class", "versions",
                             "versions.raid_driver", "versions.raid_driver_record0", "versions.library", "limits",
                             "limits.members_per_volume", "limits.second_limit", "limits.volumes_per_array", "limits.third_limit",
                             "flags", "raw", "raw.system_flags"], "the controller's keys in order", json.dumps(system))

    # A failed modify carries its corrections; after a rename the volume is named by its new name.
    j = document(quorctl(*FAST, "--json", "modify", "Mirror", "--level", "raid5")[1])
    expect(j["quorctl"]["exit_status"] == 157 and "strip_bytes" in j["corrections"], "a failed modify's corrections", json.dumps(j))
    j = document(quorctl(*FAST, "--json", "modify", "Stripe", "--name", "Fast")[1])
    expect(j["object"]["name"] == "Fast", "the renamed volume by its new name", json.dumps(j.get("object")))

    # Names are the identity: "port 7", "P7" and "Port 7" are one port.
    for name in ("port 7", "P7", "p7", "Port 7"):
        j = document(quorctl("--json", "show", name)[1])
        expect(j is not None and j["object"]["name"] == "Port 7", f"{name} names port 7")
    _, out, _ = quorctl("--help")
    expect("valid within one process only" in out, "--help says what handles are")
    expect("5 check found something critical; 6 serve\ncould not listen" in out, "--help's exit list has 6", out)
    code, _, err = quorctl("--sim", "unplug 9", "list")
    expect(code == 3 and 'the simulator refused "unplug 9": no port 9\n' in err, "the simulator's reason for a refusal", err)

    # Sizes with units, strips with K, max in any case, numbers base ten.
    def create_check(size):
        code, out, err = quorctl(*FAST, "--json", "create", "--level", "raid1", "--disks", PASS_THROUGH, "--name", "D", "--size", size,
                                 "--check")
        return code, document(out)
    _, largest = create_check("max")
    largest = largest["corrections"]["size_bytes"]
    for size, mb in (("100G", 102400), ("010", 10), ("2048M", 2048), ("0.25T", 262144)):
        code, j = create_check(size)
        expect(j is not None and (mb is None or (code == 0 and j["corrections"]["size_bytes"] == mb * 1048576)), f"--size {size}", json.dumps(j))
    for size in ("MAX", "Max"):
        code, j = create_check(size)
        expect(code == 0 and j["corrections"]["size_bytes"] == largest, f"--size {size}", json.dumps(j))
    code, j = create_check("1.5T")
    expect(code == 148 and "size 1.5 TiB: the largest these disks allow is 476.9 GiB" in j["error"]["message"], "--size 1.5T", json.dumps(j))
    code, out, _ = quorctl(*FAST, "--json", "create", "--level", "raid0", "--disks", PASS_THROUGH, "--name", "D", "--strip", "16K", "--check")
    expect(code == 0 and document(out)["corrections"]["strip_bytes"] == 16384, "--strip 16K", out)
    for arguments, message in ((["create", "--level", "raid1", "--disks", PASS_THROUGH, "--size", "-5"], "--size takes a size"),
                               (["create", "--level", "raid1", "--disks", PASS_THROUGH, "--size", "1.5X"], "--size takes a size"),
                               (["watch", "--for", "nan"], "--for: takes seconds from 0 to 31536000, not \"nan\""),
                               (["watch", "--count", "0"], "--count: takes a number from 1 to 999999999, not \"0\""),
                               (["create", "--level", "raid1", "--disks", PASS_THROUGH, "--size", "4294967296"],
                                "--size 4294967296 is too large"),
                               (["show", "Port", "3"], 'not expected: 3 (a port is one word: P3, or "Port 3" in quotes)'),
                               (["lsit"], "unknown command 'lsit' (did you mean 'list'?)")):
        code, out, err = quorctl(*arguments)
        expect(code == 2 and message in err and err.count("\n") == 2, f"{arguments}: a usage error of one line and a hint", err)
    code, out, err = quorctl("list", scenario="no-such-scenario.json")
    expect(code == 3 and "no scenario loaded" in err, f"a broken scenario exits 3, not {code}", err)
    code, out, err = quorctl("--json", "list", scenario="no-such-scenario.json")
    j = document(out)
    expect(code == 3 and j is not None and any("DriverSim: scenario file" in m["text"] and "no-such-scenario.json" in m["text"]
                                               for m in j["messages"]), "the simulator's message is in the document", out)

    # Debug records as a Linux file holds them: UTF-8 (under Wine they go to the debugger).
    if not RUNNER:
        folder = tempfile.mkdtemp()
        registry, log = os.path.join(folder, "quor.reg"), os.path.join(folder, "debug.txt")
        with open(registry, "w") as f:
            f.write('REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kovar\\Kovar Lumen Storage Console]\n"UiDebugMask"=dword:0000001f\n')
        os.environ.update(QUOR_REGISTRY_FILE=registry, QUOR_DEBUG_OUTPUT=log)
        quorctl("list", scenario="console_ahci.json")
        del os.environ["QUOR_REGISTRY_FILE"], os.environ["QUOR_DEBUG_OUTPUT"]
        with open(log, "rb") as f:
            records = f.read()
        try:
            text = records.decode("utf-8")
        except UnicodeDecodeError as e:
            text = None
            expect(False, f"debug records are UTF-8: {e}")
        expect(text is not None and text.startswith("\u00b6\u00b6\u00b6 VELM:"), "debug records", (text or "")[:200])

        # The registry reader's messages are in the document too.
        with open(registry, "w") as f:
            f.write('REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kovar\\Kovar Lumen Storage Console]\n"UiDebugMask"=bogus\n')
        os.environ["QUOR_REGISTRY_FILE"] = registry
        j = document(quorctl("--json", "status")[1])
        del os.environ["QUOR_REGISTRY_FILE"]
        expect(j is not None and any(m["text"].endswith("line skipped") for m in j["messages"]), "the registry reader's message",
               json.dumps(j and j["messages"]))
        shutil.rmtree(folder)

REPLACE = "console_replace.json"


def replace_group():
    # Port 3 holds M1 of Mirror; BIG2000 is the one disk that fits, SMALL500 is too small and
    # OTHER1 belongs to Archive's array.
    code, out, err = quorctl(*UNPLUG_MEMBER, "replace", "Mirror", scenario=REPLACE)
    expect(code == 0 and "Recommended: quorctl replace Mirror --with BIG2000" in out and "at least 931.5 GiB" in out,
           "the candidates of a degraded mirror", out + err)
    j = document(quorctl(*UNPLUG_MEMBER, "--json", "replace", "M1", scenario=REPLACE)[1])
    names = [(c["name"], c.get("refused", "")) for c in (j or {}).get("candidates", [])]
    expect(j is not None and j["recommended"] == "BIG2000" and j["need_bytes"] == 1953525168 * 512 and names[0] == ("BIG2000", "")
           and all(n not in ("M1", "M2") for n, _ in names) and all(r for n, r in names[1:]),
           "the missing disk names its volume; best first, the volume's own members left out", json.dumps(j))

    # show of the degraded volume ends with the next step: the best disk, or the size to plug in.
    for sim, step in ((UNPLUG_MEMBER, "quorctl replace Mirror --with BIG2000"),
                      (UNPLUG_MEMBER + ["--sim", "unplug 0"], "plug in a disk of at least 931.5 GiB")):
        code, out, err = quorctl(*sim, "show", "Mirror", scenario=REPLACE)
        expect(code == 0 and out.endswith("\nNext step: " + step + "\n"), f"show Mirror after {sim}", out + err)
        j = document(quorctl(*sim, "--json", "show", "Mirror", scenario=REPLACE)[1])
        expect(j is not None and j.get("next_step") == step, f"show --json Mirror after {sim}", json.dumps(j))
    j = document(quorctl("--json", "show", "Mirror", scenario=REPLACE)[1])
    expect(j is not None and "next_step" not in j, "no next step for a healthy volume", json.dumps(j))

    # Each refusal is the same in the dry run and the real run, and neither changes anything.
    refusals = [
        # scenario, simulator commands, replace arguments, exit status, reason
        (REPLACE, UNPLUG_MEMBER, ["Mirror", "--with", "SMALL500"], 169, "SMALL500 cannot take the place of M1: it holds 465.8 GiB, less than the 931.5 GiB"),
        (REPLACE, UNPLUG_MEMBER, ["Mirror", "--with", "OTHER1"], 140, "it is in another array (Array_0001)"),
        (REPLACE, UNPLUG_MEMBER, ["Mirror", "--with", "M1"], 140, "it is the missing member itself"),
        (REPLACE, [], ["Mirror", "--with", "BIG2000"], 151, "Mirror is online with all its members: there is nothing to replace"),
        (None, UNPLUG_MEMBER, ["Stripe", "--with", "HX3T0D2K1A7M55QW8R4Z"], 151, "Stripe is RAID 0 and has no redundancy"),
        (None, UNPLUG_MEMBER, ["Mirror", "--with", "HX3T0D2K1A7M55QW8R4Z"], 151, "Array_0000 also holds Stripe (RAID 0, failed)"),
        ("console_rebuild.json", [], ["Mirror", "--with", "HD1T5B40388"], 151, "Array_0000 is rebuilding already"),
    ]
    for scenario, sim, arguments, status, reason in refusals:
        for dry in (["--check"], ["--yes"]):
            code, out, err = quorctl(*sim, "replace", *arguments, *dry, scenario=scenario)
            expect(code == status and reason in err, f"replace {arguments} {dry}: exit {code}, expected {status} with '{reason}'", out + err)

    state = tempfile.mkdtemp()
    shared = ["--sim-state", os.path.join(state, "replace.json")]
    quorctl(*shared, *UNPLUG_MEMBER, "list", scenario=REPLACE)
    unchanged = lambda: {o["name"]: (o["state"], o.get("usage")) for o in document(quorctl(*shared, "--json", "list", scenario=REPLACE)[1])["objects"]}
    before = unchanged()
    code, out, err = quorctl(*shared, "replace", "Mirror", "--with", "BIG2000", "--check", scenario=REPLACE)
    expect(code == 0 and "check passed" in out and "lose the data" in out, "the dry run passes", out + err)
    code, out, err = quorctl(*shared, "replace", "Mirror", "--with", "BIG2000", scenario=REPLACE)
    expect(code == 4 and "give --yes" in err, "no terminal, no --yes: not confirmed", out + err)
    expect(unchanged() == before and before["Mirror"][0] == "degraded", "neither the check nor the refusal changed anything")

    # The real run: the disk taken, the rebuild followed to its end (about 2 s at the fixture's rate).
    code, out, err = quorctl(*shared, "replace", "Mirror", "--with", "BIG2000", "--yes", scenario=REPLACE)
    expect(code == 0 and "rebuild " in out and "volume Mirror: online, members BIG2000, M2" in out, "the replacement", out + err)
    after = unchanged()
    expect(after["Mirror"][0] == "online" and after["BIG2000"] == ("online", "member"), "BIG2000 is a member now", str(after))
    shutil.rmtree(state)

    # --json: a line per step of the rebuild, then the document.
    code, out, err = quorctl(*UNPLUG_MEMBER, "--json", "replace", "Mirror", "--with", "BIG2000", "--yes", scenario=REPLACE)
    lines = out.split("\n")
    progress = [document(l) for l in lines if l.startswith('{"event":"progress"')]
    final = document("\n".join(l for l in lines if not l.startswith('{"event":"progress"')))
    expect(code == 0 and progress and all(p and "seconds_left" in p for p in progress) and final is not None
           and final["state"] == "online" and final["members"] == ["BIG2000", "M2"], "replace --json", out + err)

    # The new disk pulled during the rebuild (slowed to 100 s so that it is surely under way).
    state = tempfile.mkdtemp()
    shared = ["--sim-state", os.path.join(state, "pulled.json")]
    environment = dict(os.environ, QUOR_SIM_SCENARIO=os.path.join(FIXTURES, REPLACE))
    run = subprocess.Popen(RUNNER + [PROGRAM, *shared, *UNPLUG_MEMBER, "--sim", "set rebuildMBps 5000", "replace", "Mirror",
                                     "--with", "BIG2000", "--yes"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment)
    first = run.stdout.readline().decode()
    expect("rebuilding" in first, "the rebuild started", first)
    quorctl(*shared, "--sim", "unplug 0", "list", scenario=REPLACE)
    out, err = run.communicate(timeout=120)
    expect(run.returncode == 101 and "the rebuild stopped, Mirror is degraded" in err.decode() and "BIG2000 went missing" in err.decode(),
           "a replacement pulled again", first + out.decode() + err.decode())
    shutil.rmtree(state)

    # Ctrl-C stops the following, not the rebuild (a signal reaches the program itself only without a runner).
    if not RUNNER:
        state = tempfile.mkdtemp()
        shared = ["--sim-state", os.path.join(state, "interrupted.json")]
        run = subprocess.Popen([PROGRAM, *shared, *UNPLUG_MEMBER, "--sim", "set rebuildMBps 5000", "replace", "Mirror", "--with", "BIG2000",
                                "--yes"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment)
        first = run.stdout.readline().decode()
        run.send_signal(signal.SIGINT)
        out, err = run.communicate(timeout=120)
        code, shown, _ = quorctl(*shared, "show", "Mirror", scenario=REPLACE)
        expect(run.returncode == 0 and "stopped following; the rebuild goes on" in out.decode() and re.search(r"state +rebuilding", shown),
               "Ctrl-C while following", first + out.decode() + err.decode() + shown)
        shutil.rmtree(state)


def places_group():
    # A history the monitor made (here: an empty file it would set up), and bays for ports 0 and 3.
    work = tempfile.mkdtemp()
    history = os.path.join(work, "history.db")
    open(history, "w").close()
    config = os.path.join(work, "monitor.toml")
    with open(config, "w") as f:
        f.write(f'[history]\npath = "{history.replace(os.sep, "/")}"\n[slots]\n0 = "Bay 1"\n3 = "Bay 2 (top)"\n')
    os.environ["QUOR_MONITOR_CONFIG"] = config
    shared = ["--sim-state", os.path.join(work, "state.json")]
    try:
        # Seen on its port first, then unplugged: its last port, bay and model everywhere it shows.
        code, out, err = quorctl(*shared, "list")
        expect(code == 0 and re.search(r"\n6 +raid-disk +HD1T7A90215 .*HDD 1000G 7200, Port 3 \(Bay 2 \(top\)\)\n", out)
               and re.search(r"\n11 +port +Port 3 .* slot Bay 2 \(top\), HD1T7A90215\n", out), "list: the bays beside the ports", out + err)
        rows = sqlite3.connect(history).execute("SELECT name, port, port_name, model, size_bytes, unix_ms FROM places").fetchall()
        kept = {r[0]: r[1:] for r in rows}
        expect(kept.get("HD1T7A90215", ())[:4] == (3, "Port 3", "HDD 1000G 7200", 1953525168 * 512) and "995DD845" not in kept,
               "the places of the disks are kept by serial, ATAPI devices' not", str(rows))
        quorctl(*shared, "list")
        again = {r[0]: r[1] for r in sqlite3.connect(history).execute("SELECT name, unix_ms FROM places")}
        expect(again == {n: r[4] for n, r in kept.items()}, "a reading that finds every disk where it was writes nothing", str(again))

        quorctl(*shared, *UNPLUG_MEMBER, "list")
        _, out, _ = quorctl(*shared, "list")
        expect(re.search(r"\n6 +raid-disk +HD1T7A90215 +missing .* missing, last seen on Port 3 \(Bay 2 \(top\)\), HDD 1000G 7200\n", out),
               "list: a missing member's last place and model", out)
        disk = document(quorctl(*shared, "--json", "show", "HD1T7A90215")[1])["object"]
        seen = dict(disk["last_seen"] or {})
        expect(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d", seen.pop("time", "")) is not None and disk["slot"] is None
               and seen == {"port": "Port 3", "port_number": 3, "multiplier_port": None, "slot": "Bay 2 (top)", "model": "HDD 1000G 7200",
                            "size_bytes": 1953525168 * 512}, "show --json: last_seen", json.dumps(disk))
        _, out, _ = quorctl(*shared, "show", "HD1T7A90215")
        expect("  model       HDD 1000G 7200 (last seen)\n" in out and "  size        931.5 GiB (last seen)\n" in out
               and re.search(r"\n  port        Port 3 \(Bay 2 \(top\)\), last seen 20\d\d-", out), "show: a missing disk's last place", out)
        _, out, _ = quorctl(*shared, "show", "Mirror")
        expect("  HD1T7A90215  3 (Bay 2 (top); last seen)  member  missing\n" in out and "  HD1T5B40388  4                           member" in out,
               "show: the Members table's last-seen port", out)
        objects = {o["name"]: o for o in document(quorctl(*shared, "--json", "list")[1])["objects"]}
        expect([objects[n]["slot"] for n in ("Port 0", "Port 1", "Port 3", "SS512A7K3Q90", "HX3T0D2K1A7M55QW8R4Z", "HD1T5B40388")]
               == ["Bay 1", None, "Bay 2 (top)", "Bay 1", None, None] and objects["SS512A7K3Q90"]["last_seen"] is None,
               "list --json: slot of ports and disks", json.dumps(objects["Port 0"]))
        mirror = objects["Mirror"]["members"][0]
        expect(mirror["last_seen"] and mirror["last_seen"]["port_number"] == 3, "list --json: a member's last_seen", json.dumps(mirror))

        # A history that is no database: the command goes on, with the bays still named.
        with open(history, "w") as f:
            f.write("not a database\n" * 100)
        code, out, err = quorctl(*shared, "list")
        expect(code == 0 and "slot Bay 2 (top)" in out, "an unusable history is passed over", out + err)
        open(history, "w").close()

        # replace: the missing member with its model and place, the candidates with their bays.
        state = ["--sim-state", os.path.join(work, "replace.json")]
        quorctl(*state, "list", scenario=REPLACE)
        code, out, err = quorctl(*state, *UNPLUG_MEMBER, "replace", "Mirror", scenario=REPLACE)
        expect(code == 0 and "M1 (HDD 1000G 7200), last seen on Port 3 (Bay 2 (top)), is gone" in out
               and re.search(r"\nBIG2000 +HDD 2000G 7200 +1\.8 TiB +Port 0 \(Bay 1\) +lost\n", out), "replace: places and bays", out + err)
        j = document(quorctl(*state, "--json", "replace", "Mirror", scenario=REPLACE)[1])
        expect(j is not None and j["last_seen"]["port"] == "Port 3" and j["candidates"][0]["slot"] == "Bay 1"
               and j["candidates"][0]["port"] == "Port 0", "replace --json: last_seen and the candidates' slot", json.dumps(j))

        # A faulty [slots] is refused with its line by the commands that take --config, said as a
        # warning by the others, which go on without the names.
        for text, fault in (('9x = "A"', "slots.9x: takes a port number"), ('"3.15" = "A"', "slots.3.15: takes a port number"),
                            ('"03" = "A"', "slots.03: takes a port number"), ('3 = ""', "slots.3: must not be empty"),
                            ('3 = "Bay\\u001b[2J"', "slots.3: must not hold control characters"),
                            ('3 = "%s"' % ("x" * 41), "slots.3: takes at most 40 characters"), ("3 = 4", "slots.3: takes the bay's name"),
                            ('3.1 = "A"', 'slots.3: a port behind a port multiplier takes a quoted key: "3.1"')):
            with open(config, "w") as f:
                f.write(f'[history]\npath = "{history.replace(os.sep, "/")}"\n[slots]\n0 = "Bay 1"\n{text}\n')
            code, _, err = quorctl("history", "--config", config)
            expect(code == 7 and "monitor.toml:5: " + fault in err, f"[slots] {text}: refused with its line", err)
            code, out, _ = quorctl(*shared, "--json", "list")
            j = document(out)
            expect(code == 0 and j is not None and any(fault in m["text"] for m in j["messages"])
                   and all(o.get("slot") is None for o in j["objects"]), f"[slots] {text}: list warns and names no bay", out)
        with open(config, "w") as f:
            f.write('[slots]\n"2.1" = "Dock"\n2 = "Bay 3"\n')
        objects = {o["name"]: o for o in document(quorctl("--sim-state", "none", "--json", "list", scenario="dm_pm_raid.json")[1])["objects"]}
        expect([objects[n]["slot"] for n in ("PMPASS00", "PMMEMBER01", "Port 2")] == ["Bay 3", "Dock", "Bay 3"],
               "a port multiplier's port takes its own name, else its port's", json.dumps(objects["PMMEMBER01"]))
    finally:
        del os.environ["QUOR_MONITOR_CONFIG"]
        shutil.rmtree(work)



RATE_TEXT = re.compile(r"rebuilding \d+\.\d % \(\d+\.\d [KMGT]iB/s, \d+(\.\d)? (s|min|h) left\)")


def rates_group():
    folder = tempfile.mkdtemp()
    config = os.path.join(folder, "monitor.toml")
    history = os.path.join(folder, "history.db")
    with open(config, "w") as f:
        f.write('[history]\npath = "%s"\n' % history.replace("\\", "/"))
    os.environ["QUOR_MONITOR_CONFIG"] = config
    try:
        # Without the monitor's history a one-shot command has one reading: measuring, and no
        # database left behind.
        state = ["--sim-state", os.path.join(folder, "alone.json")]
        for tick in (["--sim", "set rebuildMBps 1000"], ["--sim", "tick 20"]):
            code, out, err = quorctl(*state, *tick, "show", "Mirror", scenario="console_rebuild.json")
            expect(code == 0 and "(measuring)" in out, f"show {tick} without a history: measuring", out + err)
        expect(not os.path.exists(history), "no history made by a one-shot command")

        # With it, the second reading of a rebuild that moved (by tick) gives the rate and time left
        # in show, its JSON and the metrics; the first still measures.
        open(history, "w").close()
        state = ["--sim-state", os.path.join(folder, "ticked.json")]
        slow = ["--sim", "set rebuildMBps 1000"]
        j = document(quorctl(*state, *slow, "--json", "show", "Mirror", scenario="console_rebuild.json")[1])
        v = (j or {}).get("object", {})
        expect(v.get("state") == "rebuilding" and "rate_bytes_per_second" in v and v["rate_bytes_per_second"] is None
               and v["seconds_left"] is None, "the first reading: measuring", json.dumps(j))
        code, out, err = quorctl(*state, "--sim", "tick 20", "show", "Mirror", scenario="console_rebuild.json")
        expect(code == 0 and RATE_TEXT.search(out), "the second show: rate and time left", out + err)
        j = document(quorctl(*state, "--sim", "tick 20", "--json", "show", "Mirror", scenario="console_rebuild.json")[1])
        v = (j or {}).get("object", {})
        expect(isinstance(v.get("rate_bytes_per_second"), int) and v["rate_bytes_per_second"] > 0 and isinstance(v.get("seconds_left"), int),
               "show --json: rate_bytes_per_second and seconds_left", json.dumps(v))
        m = samples(quorctl(*state, "--sim", "tick 20", "metrics", scenario="console_rebuild.json")[1])
        left, rate = m.get(("quor_volume_rebuild_seconds_left", "Mirror", None)), m.get(("quor_volume_rebuild_rate_bytes", "Mirror", None))
        # (A tick moves the simulator's clock alone: the rate is high and little time is left.)
        expect(left is not None and left >= 0 and rate is not None and rate > 0, f"metrics: seconds left {left}, rate {rate}")
        code, out, err = quorctl(*state, "--sim", "tick 20", "list", scenario="console_rebuild.json")
        expect(code == 0 and RATE_TEXT.search(out), "list: rate and time left in the state", out + err)

        # By the clock alone the rate is the simulator's: 1000 MB/s over the volume's 500 GiB mirror.
        state = ["--sim-state", os.path.join(folder, "clock.json")]
        quorctl(*state, *slow, "show", "Mirror", scenario="console_rebuild.json")
        time.sleep(1.5)  # what is measured here is the time that passes
        j = document(quorctl(*state, "--json", "show", "Mirror", scenario="console_rebuild.json")[1])
        rate = (j or {}).get("object", {}).get("rate_bytes_per_second")
        expect(rate is not None and 0.7e9 < rate < 1.3e9, f"the measured rate is the simulator's 1e9 bytes a second: {rate}")

        # A rebuild the driver starts on its own, onto a spare, is measured as well.
        state = ["--sim-state", os.path.join(folder, "spare.json")]
        code, out, err = quorctl(*state, *slow, "disk", "BIG2000", "spare", "--yes", scenario=REPLACE)
        expect(code == 0, "BIG2000 becomes a spare", out + err)
        code, out, err = quorctl(*state, *UNPLUG_MEMBER, "show", "Mirror", scenario=REPLACE)
        expect(code == 0 and "rebuilding 0.0 % (measuring)" in out, "the driver took the spare: measuring", out + err)
        code, out, err = quorctl(*state, "--sim", "tick 10", "show", "Mirror", scenario=REPLACE)
        expect(code == 0 and RATE_TEXT.search(out), "the spare's rebuild: rate and time left", out + err)
        # Once it ended its marks are gone.
        quorctl(*state, "--sim", "tick 1000", "show", "Mirror", scenario=REPLACE)
        rows = sqlite3.connect(history).execute("SELECT volume FROM progress_marks").fetchall()
        expect(("Mirror",) not in rows, f"the ended rebuild's marks are dropped: {rows}")

        # A migration (by the simulator's clock too) is measured the same way.
        state = ["--sim-state", os.path.join(folder, "migration.json")]
        code, out, err = quorctl(*state, *FAST, "--sim", "set migrationMBps 1000", "modify", "Mirror", "--level", "raid0",
                                 "--no-wait", "--yes")
        expect(code == 0 and "migrating 0.0 %" in out, "the migration started", out + err)
        quorctl(*state, "show", "Mirror")
        code, out, err = quorctl(*state, "--sim", "tick 30", "show", "Mirror")
        expect(code == 0 and re.search(r"migrating \d+\.\d % \(\d+\.\d [KMGT]iB/s, \d+(\.\d)? (s|min|h) left\)", out),
               "a migration: rate and time left", out + err)

        # watch keeps its readings: its progress events carry the rate (a rebuild of about 4 s).
        code, out, err = quorctl("--sim-state", "none", "watch", "--count", "1", "--for", "60", scenario="console_rebuild.json")
        expect(code == 0 and re.search(r"progress: rebuild \d+\.\d % -> \d+\.\d % \(\d+\.\d [KMGT]iB/s, \d+ s left\)", out),
               "watch: a progress event with rate and time left", out + err)
    finally:
        del os.environ["QUOR_MONITOR_CONFIG"]
        shutil.rmtree(folder)


GROUPS = {"check": check_group, "metrics": metrics_group, "members": members_group, "safety": safety_group,
          "conventions": conventions_group, "replace": replace_group, "rates": rates_group,
          "places": places_group}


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
