#!/usr/bin/python3
"""quorctl's monitor, alert channels and history against real receivers on loopback, which this
script starts: an SMTP server with STARTTLS (aiosmtpd) and an HTTPS webhook receiver, both with a
certificate made here and trusted through the channels' ca_file, a program channel, and a system
log socket of the script's own. The storage is the simulator, shared through its state file.

usage: alert_cases.py PROGRAM GROUP   (GROUP: config, scenarios, faults, history)
"""
import asyncio
import http.server
import json
import os
import random
import re
import shutil
import signal
import socket
import sqlite3
import ssl
import subprocess
import sys
import tempfile
import threading
import time

PROGRAM = ""
FAILURES = []
WORK = ""
DEADLINE = 60  # seconds any awaited delivery may take on a busy machine


def expect(condition, what, detail=""):
    if not condition:
        FAILURES.append(what + ("\n" + str(detail) if detail else ""))
    return condition


def until(predicate, what, deadline=DEADLINE):
    """Polls what the test checks until it holds or the deadline passes."""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    expect(False, "timed out waiting for " + what)
    return None


def quorctl(*arguments, config=None):
    arguments = ["--sim-state", os.path.join(WORK, "sim-state.json")] + list(arguments)
    environment = dict(os.environ, QUOR_MONITOR_CONFIG=config) if config else None
    run = subprocess.run([PROGRAM] + arguments, capture_output=True, timeout=120, stdin=subprocess.DEVNULL, env=environment)
    return run.returncode, run.stdout.decode("utf-8", "replace"), run.stderr.decode("utf-8", "replace")


def start_monitor(config, *extra):
    arguments = [PROGRAM, "--sim-state", os.path.join(WORK, "sim-state.json"), "--json", "monitor", "--config", config, "--for", "300"]
    return subprocess.Popen(arguments + list(extra), stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)


def stop_monitor(process):
    process.send_signal(signal.SIGTERM)
    out, err = process.communicate(timeout=120)
    expect(process.returncode == 0, f"the monitor ends with 0 on SIGTERM, not {process.returncode}", err.decode())
    return out.decode()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# ---- Receivers ---------------------------------------------------------------------------------

def make_certificate():
    key, cert = os.path.join(WORK, "key.pem"), os.path.join(WORK, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "1",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
    return key, cert


class Mailbox:
    """An SMTP server on loopback that offers STARTTLS and takes mail only after it."""

    def __init__(self, key, cert, port=None):
        from aiosmtpd.controller import Controller
        self.messages = []
        self.port = port or free_port()
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(cert, key)
        mailbox = self

        class Handler:
            async def handle_DATA(self, server, session, envelope):
                mailbox.messages.append({"from": envelope.mail_from, "to": list(envelope.rcpt_tos),
                                         "text": envelope.content.decode("utf-8", "replace"),
                                         "tls": session.ssl is not None})
                return "250 2.0.0 Ok: queued as test"

        self.controller = Controller(Handler(), hostname="127.0.0.1", port=self.port, tls_context=context, require_starttls=True)
        self.controller.start()

    def stop(self):
        self.controller.stop()

    def ids(self):
        return [line.split("<", 1)[1].split("@", 1)[0] for m in self.messages for line in m["text"].splitlines()
                if line.startswith("Message-ID:")]


class Webhook:
    """An HTTPS receiver on loopback; answers `status` to every POST."""

    def __init__(self, key, cert):
        self.posts = []
        self.status = 200
        hook = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                hook.posts.append({"path": self.path, "headers": dict(self.headers), "body": json.loads(body)})
                self.send_response(hook.status)
                self.send_header("Content-Length", "2")
                self.end_headers()
                self.wfile.write(b"ok")

            def log_message(self, *arguments):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(cert, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def ids(self):
        return [p["body"]["id"] for p in self.posts]


class SystemLog:
    """A datagram socket standing for the system log's."""

    def __init__(self):
        self.path = os.path.join(WORK, "log.sock")
        self.records = []
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket.bind(self.path)
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        while True:
            self.records.append(self.socket.recv(65536).decode("utf-8", "replace"))


def program(name, body):
    """A program channel's script: `body` is shell text run after the alert was saved."""
    path = os.path.join(WORK, name + ".sh")
    with open(path, "w") as f:
        f.write("#!/bin/sh\nmkdir -p %s/%s\nf=%s/%s/$(date +%%s%%N)\ncat > $f.json\n"
                "echo \"$QUOR_EVENT|$QUOR_OBJECT|$QUOR_SEVERITY\" > $f.env\n%s\n" % (WORK, name, WORK, name, body))
    os.chmod(path, 0o755)
    return path


def received(name):
    """What a program channel saved: [(alert, environment line)]."""
    folder = os.path.join(WORK, name)
    if not os.path.isdir(folder):
        return []
    found = []
    for entry in sorted(os.listdir(folder)):
        if entry.endswith(".env"):
            base = os.path.join(folder, entry[:-4])
            try:
                with open(base + ".json") as j, open(base + ".env") as e:
                    found.append((json.loads(j.read()), e.read().strip()))
            except (OSError, ValueError):
                pass  # still being written
    return found


def write_config(name, text, mode=0o600):
    path = os.path.join(WORK, name)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)
    return path


def history_db():
    return os.path.join(WORK, "history.db")


def header(remind="0", backoff="0.3s", attempts=50, failing_after=2):
    return (f'remind = "{remind}"\n[history]\npath = "{history_db()}"\n'
            f'[delivery]\nbackoff = "{backoff}"\nbackoff_max = "1s"\nattempts = {attempts}\nfailing_after = {failing_after}\n')


def mail_channel(name, port, cert, severity="warning"):
    return (f'[[channel]]\nname = "{name}"\ntype = "mail"\nmin_severity = "{severity}"\nurl = "smtp://127.0.0.1:{port}"\n'
            f'starttls = true\nfrom = "quor@host.example"\nto = ["ops@example.com", "oncall@example.com"]\n'
            f'ca_file = "{cert}"\ntimeout = "10s"\n')


def webhook_channel(name, port, cert):
    return (f'[[channel]]\nname = "{name}"\ntype = "webhook"\nmin_severity = "info"\nurl = "https://127.0.0.1:{port}/hook"\n'
            f'headers = {{ Authorization = "Bearer s3cret" }}\nca_file = "{cert}"\ntimeout = "10s"\n')


def program_channel(name, path, timeout="10s", severity="info"):
    return f'[[channel]]\nname = "{name}"\ntype = "program"\nmin_severity = "{severity}"\ncommand = ["{path}", "--quiet"]\ntimeout = "{timeout}"\n'


def syslog_channel(name, path):
    return f'[[channel]]\nname = "{name}"\ntype = "syslog"\nmin_severity = "warning"\nsocket = "{path}"\nfacility = "local3"\n'


def sim(command):
    code, out, err = quorctl("--sim", command, "status")
    expect(code == 0, f"the simulator takes \"{command}\"", err)


# ---- Groups ------------------------------------------------------------------------------------

def config_group():
    """A bad file is refused with its line and key, and nothing starts."""
    good = 'name = "x"\ntype = "program"\ncommand = ["/bin/true"]\n'
    cases = [
        # file text, mode, expected exit status, what the message holds
        ('remind = "soon"\n', 0o644, 7, ":1: remind: takes a duration"),
        ('remind = "24h"\n[[channel]]\n' + good + 'colour = "red"\n', 0o644, 7, ":6: channel[1].colour: is not a key"),
        ('[[channel]]\nname = "a"\ntype = "pager"\n', 0o644, 7, ":3: channel[1].type: takes mail, webhook, program or syslog"),
        ('[[channel]]\nname = "h"\ntype = "webhook"\nurl = "http://192.0.2.1/hook"\n', 0o644, 7, ":4: channel[1].url: takes https://"),
        ('[[channel]]\nname = "s"\ntype = "program"\ncommand = "/bin/true --x"\n', 0o644, 7, ":4: channel[1].command: takes a list"),
        ('[[channel]]\nname = "m"\ntype = "mail"\nurl = "smtp://127.0.0.1:25"\nfrom = "a@b"\n', 0o644, 7, ":1: channel[1].to: needs at least one"),
        ('[[channel]]\n' + good + '[[channel]]\n' + good, 0o644, 7, ":6: channel[2].name: \"x\" names another channel"),
        ('[history\npath = "x"\n', 0o644, 7, ":1:"),
        ('[[channel]]\nname = "m"\ntype = "mail"\nurl = "smtp://127.0.0.1:25"\nfrom = "a@b"\nto = ["c@d"]\nuser = "u"\n'
         'password = "p"\n', 0o644, 7, ":8: channel[1].password: holds a secret, and the file may be read by others"),
        ('[[channel]]\nname = "h"\ntype = "webhook"\nurl = "https://h.example/x"\nheaders = { Authorization = "Bearer x" }\n',
         0o640, 7, ":5: channel[1].headers: holds a secret"),
        ('[[channel]]\nname = "h"\ntype = "webhook"\nurl = "https://h.example/x"\nheaders = { Authorization = "Bearer x" }\n',
         0o600, 0, ""),
        ('[[channel]]\nname = "m"\ntype = "mail"\nurl = "smtp://127.0.0.1:25"\nstarttls = false\nfrom = "a@b"\nto = ["c@d"]\n'
         'password = "p"\n', 0o600, 7, ":8: channel[1].password: needs starttls = true or an smtps:// url"),
        ('[check]\nreplacement_warning = "no"\n', 0o644, 7, ":2: check.replacement_warning: takes true or false"),
        ('[check]\nreplacement_warnings = false\n', 0o644, 7, ":2: check.replacement_warnings: is not a key"),
        ('check = true\n', 0o644, 7, ":1: check: is a table"),
        ('[check]\nreplacement_warning = false\n', 0o644, 0, ""),
    ]
    for number, (text, mode, status, message) in enumerate(cases):
        path = write_config(f"case{number}.toml", text + f'[history]\npath = "{WORK}/case{number}.db"\n' if "[history" not in text else text, mode)
        code, out, err = quorctl("monitor", "--config", path, "--for", "0")
        expect(code == status, f"config case {number}: exit {code}, expected {status}", text + out + err)
        expect(message in err, f"config case {number}: the message names {message!r}", err)
        if status != 0:
            expect("nothing started" in err and not os.path.exists(f"{WORK}/case{number}.db"),
                   f"config case {number}: nothing started, no history made", err)
    code, _, err = quorctl("history", "--config", os.path.join(WORK, "missing.toml"))
    expect(code == 7 and "missing.toml: cannot be read" in err, "a named file that is missing is refused", err)


def scenarios_group():
    """One monitor through the scenarios, every channel receiving what it is for."""
    key, cert = make_certificate()
    mailbox, hook, log = Mailbox(key, cert), Webhook(key, cert), SystemLog()
    script = program("script", "exit 0")
    config = write_config("monitor.toml", header(remind="2s") + mail_channel("ops-mail", mailbox.port, cert) +
                          webhook_channel("hook", hook.port, cert) + program_channel("script", script) +
                          syslog_channel("journal", log.path))
    titles = lambda: [a["title"] for a, _ in received("script")]
    sim("unplug 3")  # degraded before the monitor starts
    monitor = start_monitor(config)
    steps = [
        # what the test does, the title the program channel must receive, what else holds then
        (None, "Mirror degraded: HD1T7A90215 missing", lambda a: a["found_at_start"] and a["severity"] == "warning"),
        ("plug 3", "Resolved: Mirror degraded: HD1T7A90215 missing", lambda a: a["event"] == "resolved"),
        ("unplug 3", "Mirror degraded: HD1T7A90215 missing", lambda a: not a["found_at_start"] and a["change"] == {"before": "online", "after": "degraded"}),
        (None, "Still: Mirror degraded: HD1T7A90215 missing", lambda a: a["event"] == "reminder"),
        ("plug 3", "Resolved: Mirror degraded: HD1T7A90215 missing", lambda a: a["event"] == "resolved"),
        ("smart 1 on", "HX3T0D2K1A7M55QW8R4Z: SMART threshold exceeded", lambda a: a["severity"] == "critical" and a["object"]["port"] == 1),
        ("unplug 3", "Mirror degraded: HD1T7A90215 missing", lambda a: a["event"] == "raised"),
        ('fault {"kind": "fail", "code": "0xC3512010"}', "The RAID state is unknown", lambda a: a["severity"] == "critical"),
        ("clearfaults", "Resolved: The RAID state is unknown", lambda a: a["event"] == "resolved"),
        ("plug 3", "Resolved: Mirror degraded: HD1T7A90215 missing", lambda a: a["event"] == "resolved"),
    ]
    seen = 0
    for action, title, holds in steps:
        if action:
            sim(action)
        alert = until(lambda: next((a for a, _ in received("script")[seen:] if a["title"] == title), None), f"the program channel's {title!r}")
        if alert:
            expect(holds(alert), f"the alert {title!r} after {action}", alert)
            expect(alert["object"]["kind"] in ("volume", "disk", "controller") and alert["next"] and alert["reason"] and "T" in alert["time"],
                   "an alert carries object, reason, next step and time", alert)
            seen = [a["id"] for a, _ in received("script")].index(alert["id"]) + 1
    # A reading that mixed rows from before and after a change raised nothing, and nothing was
    # resolved while the RAID tables could not be read: the channel delivers in order, so the last
    # step's alert comes after any such.
    titles = [a["title"] for a, _ in received("script")]
    expect(titles.count("Resolved: Mirror degraded: HD1T7A90215 missing") == 3, "each degradation resolved once, at its plug", titles)
    expect(not any(a["object"]["kind"] == "array" for a, _ in received("script")), "no alert of an array whose volume told",
           [a["title"] for a, _ in received("script")])
    # Each channel had the alert found at start, in its own form.
    first = received("script")[0][0]
    expect(any(env.startswith("raised|") and env.endswith("|warning") for _, env in received("script")),
           "the program's environment carries QUOR_EVENT, QUOR_OBJECT and QUOR_SEVERITY", received("script"))
    if not until(lambda: any("Mirror degraded" in m["text"] for m in mailbox.messages), "the mail of the degraded mirror"):
        print(quorctl("history", "--config", config, "--deliveries", "--object", "ops-mail")[1], file=sys.stderr)
    mail = next((m for m in mailbox.messages if "Subject: [quor] WARNING: Mirror degraded: HD1T7A90215 missing" in m["text"]), None)
    expect(mail is not None and mail["tls"] and mail["to"] == ["ops@example.com", "oncall@example.com"],
           "the mail went over STARTTLS to both addresses with its subject", mailbox.messages)
    expect(mail is not None and "Next:" in mail["text"] and "Found when the monitor started." in mail["text"], "the mail's body", mail)
    if not until(lambda: any(p["body"]["title"] == first["title"] for p in hook.posts), "the webhook's post"):
        print(quorctl("history", "--config", config, "--deliveries", "--object", "hook")[1], file=sys.stderr)
    post = hook.posts[0] if hook.posts else {"headers": {}}
    expect(post["headers"].get("Authorization") == "Bearer s3cret" and post["headers"].get("Content-Type") == "application/json",
           "the webhook carries its header and JSON", post)
    until(lambda: any("Mirror degraded: HD1T7A90215 missing" in r for r in log.records), "the system log's record")
    record = next((r for r in log.records if "Mirror degraded" in r), "")
    expect(record.startswith("<%d>" % (19 * 8 + 4)) and "quor-monitor[" in record, "a warning at local3 in the system log", record)
    # Info alerts reach only channels that take them: the mail channel takes warnings and more.
    expect(not any("Resolved" in m["text"] and "INFO" in m["text"] for m in mailbox.messages), "no info mail")
    stop_monitor(monitor)
    code, out, err = quorctl("alert", "test", "--config", config)
    expect(code == 0, "alert test delivers through every channel", out + err)
    for channel, answer in (("ops-mail", "250 2.0.0 Ok"), ("hook", "HTTP 200"), ("script", "exit 0"), ("journal", "logged")):
        expect(any(line.startswith(channel) and "delivered" in line and answer in line for line in out.splitlines()),
               f"alert test: {channel} delivered, answered {answer}", out)
    mailbox.stop()


def faults_group():
    """Channels that refuse raise their own alert on the others, and what they missed is delivered
    once they work again, by the next monitor."""
    key, cert = make_certificate()
    hook = Webhook(key, cert)
    hook.status = 500
    mail_port = free_port()  # nobody listens there yet
    witness = program("witness", "exit 0")
    refusing = program("refusing", "exit 1")
    hanging = program("hanging", "sleep 60")
    faulty = [
        # channel, its configuration, what alert test says of it, how it is mended
        ("ops-mail", mail_channel("ops-mail", mail_port, cert), "failed", "connect"),
        ("hook", webhook_channel("hook", hook.port, cert), "failed", "HTTP 500"),
        ("refusing", program_channel("refusing", refusing), "failed", "exit 1"),
        ("hanging", program_channel("hanging", hanging, timeout="1s"), "failed", "no end within 1 s"),
    ]
    config = write_config("faults.toml", header() + program_channel("witness", witness) + "".join(c for _, c, _, _ in faulty))
    for channel, _, result, answer in faulty:
        code, out, err = quorctl("alert", "test", channel, "--config", config)
        expect(code == 1 and result in out and answer in out, f"alert test {channel}: {result}, {answer}", out + err)

    sim("unplug 3")
    monitor = start_monitor(config)
    for channel, _, _, _ in faulty:
        until(lambda: any(a["title"].startswith(f"alert channel {channel} failing") for a, _ in received("witness")),
              f"the witness's alert of {channel} failing")
    code, out, err = quorctl("--json", "history", "--config", config, "--deliveries", "--object", "hanging")
    expect(code == 0 and any("failed (attempt" in e["text"] for e in json.loads(out)["history"]["entries"]),
           "the history holds the failed attempts", out)
    stop_monitor(monitor)
    db = sqlite3.connect(history_db())
    pending = {channel: {row[0] for row in db.execute("SELECT alert_id FROM pending WHERE channel = ?", (channel,))}
               for channel, _, _, _ in faulty}
    down = {row[0] for row in db.execute("SELECT channel FROM channels WHERE up = 0")}
    db.close()
    expect(down == {c for c, _, _, _ in faulty}, "the faulty channels are down in the history", down)
    for channel, ids in pending.items():
        expect(ids, f"{channel} keeps its alerts for the next monitor", pending)
    # check and metrics tell of the failing channels, by the monitor's configuration.
    sim("plug 3")
    code, out, err = quorctl("check", config=config)
    expect(code == 1 and "alert channel hook failing: HTTP 500" in out and "alert channel hanging failing: no end within" in out,
           "check: a failing channel is a warning", out + err)
    code, out, err = quorctl("check", "--format", "nagios", config=config)
    expect(code == 1 and out.startswith("QUOR WARNING - alert channel ") and "alert channel hook failing: HTTP 500" in out and
           out.rstrip().endswith(" | volumes=2 degraded=0 failed=0 rebuilding=0 migrating=0 missing_disks=0 smart_alarms=0"),
           "check --format nagios: a failing channel is a WARNING, the counts as they are", out + err)
    code, out, err = quorctl("metrics", config=config)
    expect('quor_alert_channel_up{channel="hook",type="webhook"} 0' in out and 'quor_alert_channel_up{channel="witness",type="program"} 1' in out
           and 'quor_alert_deliveries_total{channel="witness",result="failed"} 0' in out, "metrics: the channels' health", out)
    expect('quor_alert_deliveries_total{channel="refusing",result="failed"}' in out and
           'quor_alert_deliveries_total{channel="refusing",result="failed"} 0' not in out, "metrics: the failed deliveries", out)

    mailbox = Mailbox(key, cert, mail_port)
    hook.status = 200
    program("refusing", "exit 0")
    program("hanging", "exit 0")
    # A slow driver: the mended channels deliver their due alerts while the new monitor still reads
    # the storage for the first time, before it has looked at what the last run left failing.
    sim("set latencyUs 20000")
    monitor = start_monitor(config)
    delivered = {"ops-mail": mailbox.ids, "hook": hook.ids,
                 "refusing": lambda: [a["id"] for a, _ in received("refusing")],
                 "hanging": lambda: [a["id"] for a, _ in received("hanging")]}
    for channel, ids in pending.items():
        until(lambda: ids <= set(delivered[channel]()), f"{channel}'s alerts of the last monitor delivered after its restart")
    for channel, _, _, _ in faulty:
        until(lambda: any(a["title"].startswith(f"Resolved: alert channel {channel} failing") for a, _ in received("witness")),
              f"the witness's resolution of {channel}")
    stop_monitor(monitor)
    sim("set latencyUs 0")
    code, out, err = quorctl("check", config=config)
    expect(code == 0, "check: mended channels are well again", out + err)
    code, out, err = quorctl("check", "--format", "nagios", config=config)
    expect(code == 0 and out.startswith("QUOR OK - "), "check --format nagios: mended channels are OK again", out + err)
    mailbox.stop()


def history_group():
    """Filters, two writers at once, and a monitor killed at random moments."""
    script = program("script", "exit 0")
    config = write_config("history.toml", header() + program_channel("script", script))
    sim("unplug 3")
    monitor = start_monitor(config)
    until(lambda: received("script"), "the first alert")
    sim("plug 3")
    until(lambda: any(a["event"] == "resolved" for a, _ in received("script")), "the resolution")
    stop_monitor(monitor)

    def entries(*arguments):
        code, out, err = quorctl("--json", "history", "--config", config, *arguments)
        expect(code == 0, f"history {arguments}", err)
        return json.loads(out)["history"]["entries"] if code == 0 else []

    everything = entries()
    expect(everything and [e["id"] for e in everything] == sorted(e["id"] for e in everything), "newest last", everything)
    cases = [
        # arguments, what every line shown must satisfy, what must be among them
        (["--object", "mirror"], lambda e: e["object"]["name"] == "Mirror", "Resolved: Mirror degraded: HD1T7A90215 missing"),
        (["--severity", "critical"], lambda e: e["severity"] == "critical", "Stripe failed: HD1T7A90215 missing"),
        (["--deliveries", "--object", "script"], lambda e: e["type"] == "delivery", None),
        (["--since", "2099-01-01"], lambda e: False, None),
        (["--since", "1h"], lambda e: True, "HD1T7A90215 missing"),
    ]
    for arguments, each, present in cases:
        found = entries(*arguments)
        expect(all(each(e) for e in found), f"history {arguments}: every line fits", found)
        expect(present is None or any(e["text"] == present for e in found), f"history {arguments}: {present!r} is there", found)
    expect(entries("--deliveries", "--object", "script"), "the deliveries are kept")
    code, _, err = quorctl("history", "--config", config, "--since", "yesterday")
    expect(code == 2 and "--since takes" in err, "a --since that is no time is a usage error", err)

    # Two writers at once: every line of both is kept, neither fails on the other's lock.
    before = len(entries("--deliveries", "--since", "1h"))
    writers = [subprocess.Popen(["/bin/sh", "-c", f"for i in 1 2 3 4 5 6 7 8 9 10; do {PROGRAM} alert test --config {config} || exit 1; done"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE) for _ in range(2)]
    for w in writers:
        _, err = w.communicate(timeout=240)
        expect(w.returncode == 0, "a writer beside another", err.decode())
    expect(len(entries("--deliveries", "--since", "1h")) == before + 20, "both writers' twenty lines are there")

    # A console's action is in the history: who, what, and its result.
    code, out, err = quorctl("delete", "Stripe", "--yes", config=config)
    expect(code == 0, "delete Stripe", out + err)
    actions = [e for e in entries() if e["type"] == "action"]
    expect(len(actions) == 1 and actions[0]["text"].startswith("deleting Stripe: Success (by ") and
           actions[0]["detail"]["pid"] > 0 and actions[0]["detail"]["user"], "the delete is recorded with who did it", actions)
    # A replacement too: the old serial, the new one and how long the rebuild took.
    sim("unplug 3")
    sim("set rebuildMBps 0")
    code, out, err = quorctl("replace", "Mirror", "--with", "HX3T0D2K1A7M55QW8R4Z", "--yes", config=config)
    expect(code == 0, "replace in Mirror", out + err)
    actions = [e for e in entries() if e["type"] == "action"]
    expect(len(actions) == 2 and re.match(r"replace in Mirror: HD1T7A90215 -> HX3T0D2K1A7M55QW8R4Z, rebuilt in \d+ s: Success \(by ",
                                          actions[1]["text"]), "the replacement is recorded", actions)

    # A monitor killed at any moment leaves a database that reads.
    random.seed(32)
    for round in range(6):
        monitor = start_monitor(config)
        time.sleep(random.uniform(0.05, 1.5))  # the moment of the kill, not a wait for anything
        monitor.kill()
        monitor.communicate()
        db = sqlite3.connect(history_db())
        check = db.execute("PRAGMA integrity_check").fetchone()[0]
        db.close()
        expect(check == "ok", f"round {round}: the database is sound after a kill", check)
        code, _, err = quorctl("history", "--config", config)
        expect(code == 0, f"round {round}: history reads after a kill", err)


def rules_group():
    """The shipped rules under promtool, against the series quorctl metrics really prints."""
    import yaml
    rules_file = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "monitoring", "quor.rules.yml")
    with open(rules_file) as f:
        rules = {r["alert"]: r for g in yaml.safe_load(f)["groups"] for r in g["rules"]}
    fixtures = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures")

    def metrics(*arguments, scenario=None, config=None):
        environment = dict(os.environ, QUOR_SIM_STATE="none")
        if scenario:
            environment["QUOR_SIM_SCENARIO"] = os.path.join(fixtures, scenario)
        if config:
            environment["QUOR_MONITOR_CONFIG"] = config
        run = subprocess.run([PROGRAM] + list(arguments) + ["metrics"], capture_output=True, env=environment, timeout=120)
        expect(run.returncode == 0, f"metrics {arguments}", run.stderr.decode())
        return [line for line in run.stdout.decode().splitlines() if line and not line.startswith("#")]

    def labels_of(sample):
        name, rest = sample.split("{", 1)
        pairs = rest.rsplit("}", 1)[0]
        found = dict(kv.split("=", 1) for kv in pairs.split('",') if kv)
        return name, {k: v.strip('"') for k, v in found.items()}

    def expected(alert, sample):
        name, labels = labels_of(sample)
        labels = dict(labels, **rules[alert]["labels"])
        annotations = {}
        for key, text in rules[alert]["annotations"].items():
            for label, value in labels.items():
                text = text.replace("{{ $labels.%s }}" % label, value)
            annotations[key] = text
        return {"exp_labels": labels, "exp_annotations": annotations}

    # A history in which the channel "hook" is failing and "witness" delivers.
    db = sqlite3.connect(history_db())
    db.executescript("CREATE TABLE channels(channel TEXT PRIMARY KEY, up INTEGER NOT NULL, failures INTEGER NOT NULL,"
                     " delivered INTEGER NOT NULL, failed INTEGER NOT NULL, answer TEXT NOT NULL, last_ms INTEGER NOT NULL);"
                     "INSERT INTO channels VALUES('hook', 0, 5, 1, 5, 'HTTP 500', 1), ('witness', 1, 0, 7, 0, 'exit 0', 1);"
                     "PRAGMA user_version=1;")
    db.close()
    config = write_config("rules.toml", header() + program_channel("witness", "/bin/true") +
                          '[[channel]]\nname = "hook"\ntype = "webhook"\nurl = "http://127.0.0.1:9/x"\n')
    raid_unreadable = ["--sim", 'fault {"kind": "fail", "code": "0xC3512010"}']
    cases = [
        # what the console reads, alert, the series that raises it (None: no alert), at 13 h
        ([], {}, "QuorVolumeFailed", None),
        ([], {}, "QuorMemberMissing", None),
        ([], {}, "QuorDriverNotAnswering", None),
        (["--sim", "unplug 3"], {}, "QuorVolumeFailed", ("quor_object_state", 'state="failed"', "1")),
        (["--sim", "unplug 3"], {}, "QuorVolumeDegraded", ("quor_object_state", 'kind="volume",name="Mirror",state="degraded"', "1")),
        (["--sim", "unplug 3"], {}, "QuorMemberMissing", ("quor_object_state", 'state="missing"', "1")),
        (["--sim", "smart 1 on"], {}, "QuorSmartAlarm", ("quor_disk_smart_alarm", 'name="HX3T0D2K1A7M55QW8R4Z"', "1")),
        ([], {"scenario": "console_rebuild.json"}, "QuorRebuildTooLong", ("quor_object_state", 'kind="volume",name="Mirror",state="rebuilding"', "1")),
        ([], {"config": config}, "QuorAlertChannelFailing", ("quor_alert_channel_up", 'channel="hook"', "0")),
        (raid_unreadable, {}, "QuorDriverNotAnswering", ("quor_raid_state_known", "", "0")),
    ]
    tests = []
    for arguments, where, alert, raising in cases:
        samples = metrics(*arguments, **where)
        raised = [s for s in samples if raising and s.startswith(raising[0] + "{") and raising[1] in s and s.endswith(" " + raising[2])]
        expect(raising is None or raised, f"{alert}: the console prints a series with {raising}", samples)
        series = [{"series": s.rsplit(" ", 1)[0], "values": s.rsplit(" ", 1)[1] + "x800"} for s in samples]
        exp = [expected(alert, s) for s in raised]
        tests.append({"interval": "1m", "input_series": series,
                      "alert_rule_test": [{"eval_time": "13h", "alertname": alert, "exp_alerts": exp}]})
        if alert == "QuorRebuildTooLong":  # not before its 12 hours
            tests.append({"interval": "1m", "input_series": series,
                          "alert_rule_test": [{"eval_time": "11h", "alertname": alert, "exp_alerts": []}]})
    # Metrics that stopped: a file whose time stands still, and none at all.
    stale = {"series": 'node_textfile_mtime_seconds{file="quor.prom"}', "values": "0x100"}
    tests.append({"interval": "1m", "input_series": [stale],
                  "alert_rule_test": [{"eval_time": "10m", "alertname": "QuorMetricsStale", "exp_alerts": []},
                                      {"eval_time": "20m", "alertname": "QuorMetricsStale",
                                       "exp_alerts": [{"exp_labels": {"file": "quor.prom", "severity": "warning"},
                                                       "exp_annotations": rules["QuorMetricsStale"]["annotations"]}]}]})
    tests.append({"interval": "1m", "input_series": [stale],
                  "alert_rule_test": [{"eval_time": "20m", "alertname": "QuorMetricsAbsent",
                                       "exp_alerts": [{"exp_labels": {"severity": "warning"},
                                                       "exp_annotations": rules["QuorMetricsAbsent"]["annotations"]}]}]})
    test_file = os.path.join(WORK, "quor.rules.test.yml")
    with open(test_file, "w") as f:
        yaml.safe_dump({"rule_files": [os.path.abspath(rules_file)], "evaluation_interval": "1m", "tests": tests}, f)
    run = subprocess.run(["promtool", "test", "rules", test_file], capture_output=True)
    expect(run.returncode == 0, "promtool test rules", run.stdout.decode() + run.stderr.decode())


def serve_group():
    """quorctl serve runs the same monitor beside the web console when given its configuration."""
    script = program("script", "exit 0")
    config = write_config("serve.toml", header() + program_channel("script", script))
    served = subprocess.Popen([PROGRAM, "--sim-state", os.path.join(WORK, "sim-state.json"), "--json", "serve", "--port", "0",
                               "--monitor-config", config, "--for", "300"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    announced = json.loads(served.stdout.readline())["serve"]
    sim("unplug 3")
    alert = until(lambda: next((a for a, _ in received("script") if a["title"] == "Mirror degraded: HD1T7A90215 missing"), None),
                  "serve's monitor raising the unplug")
    expect(alert is not None and not alert["found_at_start"], "the unplug while serving", alert)
    # The page's delete is in the history with who did it.
    import http.client
    origin = f"http://127.0.0.1:{announced['port']}"
    connection = http.client.HTTPConnection("127.0.0.1", announced["port"], timeout=60)
    connection.request("DELETE", "/api/volumes/3", body=json.dumps({"confirm": "Stripe"}),
                       headers={"Authorization": "Bearer " + announced["url"].split("token=")[1], "Content-Type": "application/json",
                                "X-Quor-Request": "1", "Origin": origin})
    answer = connection.getresponse()
    expect(answer.status in (200, 202), f"the page's delete is taken ({answer.status})", answer.read())
    if not until(lambda: "deleting Stripe (web console): Success (by " in quorctl("history", "--config", config)[1], "the page's delete in the history"):
        print(quorctl("history", "--config", config)[1][-1500:], file=sys.stderr)
    served.send_signal(signal.SIGTERM)
    _, err = served.communicate(timeout=120)
    expect(served.returncode == 0, "serve ends on SIGTERM", err.decode())
    code, out, _ = quorctl("history", "--config", config)
    expect("serve started by" in out and "serve stopped" in out, "the history names serve as the monitor's runner", out)
    expect(os.path.isdir(os.path.join(WORK, f"quor-{os.geteuid()}")), "the delete took the change lock of this test's own")


def replacement_group():
    """What replace would do, as the alerts' next step; check's warning of a redundant volume that
    no spare or free disk could repair, and its opt-out. A mirror alone in its array, a larger
    pass-through disk (port 0), a smaller one and a second mirror."""
    os.environ["QUOR_SIM_SCENARIO"] = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "console_replace.json")
    script = program("script", "exit 0")
    config = write_config("replacement.toml", header() + program_channel("script", script))
    monitor = start_monitor(config)
    with_disk = "plug M1 in again, or replace it: quorctl replace Mirror --with BIG2000"
    without = "plug M1 in again, or replace it: plug in a disk of at least 931.5 GiB"
    steps = [
        # what the simulator does, the alerts it raises then with their next step
        ("unplug 3", {"Mirror degraded: M1 missing": with_disk, "M1 missing": with_disk}),
        ("plug 3", {"Resolved: Mirror degraded: M1 missing": "nothing to do"}),
        ("unplug 0", {}),
        ("unplug 3", {"Mirror degraded: M1 missing": without, "M1 missing": without}),
        ("plug 3", {"Resolved: Mirror degraded: M1 missing": "nothing to do"}),
    ]
    seen = 0
    for action, alerts in steps:
        sim(action)
        for title, next_step in alerts.items():
            alert = until(lambda: next((a for a, _ in received("script")[seen:] if a["title"] == title), None), f"{title!r} after {action}")
            expect(alert is None or alert["next"] == next_step, f"{title!r} after {action}: its next step", alert)
        seen = len(received("script"))
    stop_monitor(monitor)
    opt_out = write_config("opt-out.toml", header() + "[check]\nreplacement_warning = false\n")
    warning = "%s has no spare or free disk to replace a member (needs at least 931.5 GiB)"
    counts = " | volumes=2 degraded=0 failed=0 rebuilding=0 migrating=0 missing_disks=0 smart_alarms=0"
    cases = [
        # what the console does first, the configuration, check's exit, its text, the Nagios line
        ([], config, 1, warning % "Mirror", "QUOR WARNING - " + warning % "Mirror" + "; " + warning % "Archive" + counts),
        ([], opt_out, 0, "ok: ", "QUOR OK - 2 volumes, nothing degraded, failed or missing" + counts),
        ([], os.path.join(WORK, "missing.toml"), 1, warning % "Archive", "QUOR WARNING - " + warning % "Mirror"),
        (["--sim", "plug 0", "status"], config, 0, "ok: ", "QUOR OK - "),
        # a spare takes the place of any member, and keeps its data: the two mirrors are covered
        (["disk", "BIG2000", "spare", "--yes"], config, 0, "ok: ", "QUOR OK - "),
    ]
    for first, configuration, status, text, line in cases:
        if first:
            code, out, err = quorctl(*first)
            expect(code == 0, f"{first}", out + err)
        code, out, err = quorctl("check", config=configuration)
        expect(code == status and text in out, f"check after {first} with {os.path.basename(configuration)}: exit {code}", out + err)
        code, out, err = quorctl("check", "--format", "nagios", config=configuration)
        expect(code == status and out.startswith(line), f"check --format nagios after {first} with {os.path.basename(configuration)}", out + err)
    # --json: each such volume a problem with its handle
    quorctl("sim", "reset")
    code, out, err = quorctl("--json", "--sim", "unplug 0", "check", config=config)
    problems = json.loads(out)["check"]["problems"] if out else []
    expect(code == 1 and [(p["name"], p["health"], p["health_reason"]) for p in problems] ==
           [("Mirror", "warning", warning % "Mirror"), ("Archive", "warning", warning % "Archive")] and
           all(isinstance(p["handle"], int) for p in problems), "check --json: the volumes without a replacement", out + err)


def install_group():
    """cmake --install lays out the service unit (naming the installed console), the example
    configuration, which loads as it ships, and the rules."""
    build = os.path.dirname(os.path.dirname(os.path.abspath(PROGRAM)))
    prefix = os.path.join(WORK, "prefix")
    run = subprocess.run(["cmake", "--install", build, "--prefix", prefix], capture_output=True)
    expect(run.returncode == 0, "cmake --install", run.stderr.decode())
    unit = os.path.join(prefix, "lib", "systemd", "system", "quor-monitor.service")
    text = open(unit).read() if os.path.exists(unit) else ""
    expect(f"ExecStart={prefix}/bin/quorctl monitor" in text and "Restart=on-failure" in text and "NoNewPrivileges=yes" in text,
           "the unit runs the installed console, restarts on failure, hardened", text)
    if shutil.which("systemd-analyze"):
        run = subprocess.run(["systemd-analyze", "verify", unit], capture_output=True)
        expect(run.returncode == 0, "systemd-analyze verify", run.stdout.decode() + run.stderr.decode())
    example = os.path.join(prefix, "share", "quor", "monitor.example.toml")
    code, out, err = quorctl("history", "--config", example)
    expect(code == 0, "the example configuration loads as it ships", err)
    expect(os.path.exists(os.path.join(prefix, "share", "quor", "quor.rules.yml")), "the rules are installed")


def missing(group):
    """What this group needs that 'scripts/setup --tests' installs and this machine lacks."""
    import importlib.util
    needs = {"scenarios": ["aiosmtpd", "openssl"], "faults": ["aiosmtpd", "openssl"], "rules": ["yaml", "promtool"]}.get(group, [])
    return [n for n in needs if shutil.which(n) is None and importlib.util.find_spec(n) is None]


def main():
    global PROGRAM, WORK
    PROGRAM, group = sys.argv[1], sys.argv[2]
    if missing(group):
        print(f"alert tests: missing {', '.join(missing(group))}; run 'bash scripts/setup --tests'", file=sys.stderr)
        return 77
    with tempfile.TemporaryDirectory(prefix="quor-alerts-") as work:
        WORK = work
        os.environ["XDG_STATE_HOME"] = os.path.join(work, "state")
        # The machine-wide change lock's file lives under TMPDIR: in a folder of this test's own,
        # the actions here never wait for those of every other test and console on the machine
        # (which hold it for seconds at a time under load, longer than a deadline here allows).
        os.environ["TMPDIR"] = work
        {"config": config_group, "scenarios": scenarios_group, "faults": faults_group, "history": history_group,
         "rules": rules_group, "install": install_group, "serve": serve_group, "replacement": replacement_group}[group]()
    for f in FAILURES:
        print("FAILED: " + f, file=sys.stderr)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
