#!/usr/bin/python3
"""The Windows console's monitor, alert channels and history under Wine, against receivers this
script starts on loopback: a program channel's receiver (a Windows program of the build's), an
HTTP and an HTTPS webhook receiver, an SMTP server with and without STARTTLS, and the Event Log.
The storage is the simulator, shared through its state file.

usage: windows_cases.py WINE-RUN QUORCTL.EXE RECEIVER.EXE GROUP ACCESSLIST.EXE
       (GROUP: channels, mail, history, service; ACCESSLIST.EXE prints a path's access list)
"""
import http.server
import json
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

WINE = PROGRAM = RECEIVER = ACCESS_LIST = WORK = ""
FAILURES = []


def expect(condition, what, detail=""):
    if not condition:
        FAILURES.append(what + ("\n" + str(detail) if detail else ""))
    return condition


def windows(path):
    """The path as the Windows program sees it (Wine's Z: drive is the root)."""
    return "Z:" + path.replace("/", "\\")


def quorctl(*arguments):
    run = subprocess.run([WINE, PROGRAM, "--sim-state", windows(os.path.join(WORK, "sim-state.json"))] + list(arguments),
                         capture_output=True, timeout=180, stdin=subprocess.DEVNULL)
    return run.returncode, run.stdout.decode("utf-8", "replace"), run.stderr.decode("utf-8", "replace")


def write_config(name, text, mode=0o600):
    path = os.path.join(WORK, name)
    with open(path, "w") as f:
        f.write(f'[history]\npath = "{toml_path(os.path.join(WORK, "history.db"))}"\n' + text)
    os.chmod(path, mode)
    return windows(path)


def toml_path(path):
    return windows(path).replace("\\", "\\\\")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def lines_of(out):
    """alert test's table: channel -> its line."""
    return {line.split()[0]: line for line in out.splitlines()[1:] if line.strip()}


def program_channel(name, status=0, seconds=0, arguments=(), timeout="20s"):
    folder = os.path.join(WORK, name)
    os.makedirs(folder, exist_ok=True)
    command = [windows(RECEIVER), windows(folder), str(status), str(seconds)] + list(arguments)
    return (f'[[channel]]\nname = "{name}"\ntype = "program"\nmin_severity = "info"\ncommand = {json.dumps(command)}\n'
            f'timeout = "{timeout}"\n')


def received(name):
    path = os.path.join(WORK, name, "received.txt")
    return open(path, encoding="utf-8").read() if os.path.exists(path) else ""


class Webhook:
    """An HTTP receiver on loopback (HTTPS with `cert`); answers `status` to every POST."""

    def __init__(self, cert=None, key=None):
        self.posts, self.status = [], 200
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
        if cert:
            context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            context.load_cert_chain(cert, key)
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()


def make_certificate():
    """A certificate for the name "localhost": Schannel matches an address against the DNS names only."""
    key, cert = os.path.join(WORK, "key.pem"), os.path.join(WORK, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "1",
                    "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"], check=True, capture_output=True)
    return key, cert


# ---- Groups ------------------------------------------------------------------------------------

def channels_group():
    """Each channel once through 'alert test': what it delivered and what it answered."""
    hook, refusing = Webhook(), Webhook()
    refusing.status = 500
    # Arguments that the command line must carry through as they are: blanks, quotes, backslashes.
    tricky = ["two words", 'a "quoted" one', "ends\\", "C:\\a b\\"]
    config = write_config("channels.toml",
                          program_channel("receiver", arguments=tricky) + program_channel("refusing", status=3) +
                          program_channel("hanging", seconds=60, timeout="1s") +
                          '[[channel]]\nname = "missing"\ntype = "program"\ncommand = ["no-such-program-here"]\n' +
                          f'[[channel]]\nname = "hook"\ntype = "webhook"\nmin_severity = "info"\nurl = "http://127.0.0.1:{hook.port}/hook"\n'
                          'headers = { Authorization = "Bearer s3cret" }\n' +
                          f'[[channel]]\nname = "refused"\ntype = "webhook"\nurl = "http://127.0.0.1:{refusing.port}/hook"\n' +
                          '[[channel]]\nname = "events"\ntype = "syslog"\nmin_severity = "info"\nident = "quor-test-events"\n' +
                          '[[channel]]\nname = "socket"\ntype = "syslog"\nsocket = "/dev/log"\n')
    code, out, err = quorctl("alert", "test", "--config", config)
    expect(code == 1, f"alert test with failing channels ends with 1, not {code}", out + err)
    table = lines_of(out)
    cases = [
        # channel, result, what the answer holds
        ("receiver", "delivered", "exit 0"),
        ("refusing", "failed", "exit 3"),
        ("hanging", "failed", "no end within 1 s; stopped"),
        ("missing", "failed", "cannot start: no-such-program-here"),
        ("hook", "delivered", "HTTP 200"),
        ("refused", "failed", "HTTP 500"),
        ("events", "delivered", "logged"),
        ("socket", "failed", "without a socket"),
    ]
    for channel, result, answer in cases:
        line = table.get(channel, "")
        expect(f" {result} " in line and answer in line, f"alert test {channel}: {result}, {answer}", out + err)
    saved = received("receiver")
    expect([line[4:] for line in saved.splitlines() if line.startswith("arg:")] == tricky,
           "the program's arguments arrive as configured, no shell between", saved)
    expect("env:QUOR_EVENT=test" in saved and "env:QUOR_SEVERITY=" in saved, "the alert's environment", saved)
    alert = json.loads(saved.split("input:", 1)[1]) if "input:" in saved else {}
    expect(alert.get("event") == "test" and alert.get("title"), "the alert as JSON on standard input", saved)
    post = hook.posts[0] if hook.posts else {"headers": {}, "body": {}}
    expect(post["headers"].get("Authorization") == "Bearer s3cret" and post["headers"].get("Content-Type") == "application/json" and
           post["body"].get("event") == "test", "the webhook's post carries its header and the alert", hook.posts)
    hook.stop()
    refusing.stop()
    # The first record of a source registers it, the console as its message file.
    source = "HKLM\\System\\CurrentControlSet\\Services\\EventLog\\Application\\quor-test-events"
    run = subprocess.run([WINE, "reg", "query", source], capture_output=True, timeout=180, stdin=subprocess.DEVNULL)
    entry = run.stdout.decode("utf-8", "replace")
    subprocess.run([WINE, "reg", "delete", source, "/f"], capture_output=True, timeout=180, stdin=subprocess.DEVNULL)
    expect("EventMessageFile    REG_EXPAND_SZ    " + windows(os.path.abspath(PROGRAM)) in entry and "TypesSupported" in entry,
           "the syslog channel's first record registers its source, the console as the message file", entry)

    # A secret in a file that others may read is refused, with the remedy for this system.
    secret = '[[channel]]\nname = "h"\ntype = "webhook"\nurl = "https://h.example/x"\nheaders = { Authorization = "Bearer x" }\n'
    for mode, status, message in ((0o644, 7, "channel[1].headers: holds a secret"), (0o600, 0, "")):
        code, out, err = quorctl("history", "--config", write_config(f"secret{mode:o}.toml", secret, mode))
        expect(code == status and message in err, f"a secret in a file of mode {mode:o}: exit {code}", err)
        expect(status == 0 or "icacls" in err, "the remedy is the access list's", err)


def mail_group():
    """Mail over loopback SMTP, plain and with STARTTLS (Schannel), and a webhook over HTTPS."""
    from aiosmtpd.controller import Controller
    key, cert = make_certificate()
    messages = []

    class Handler:
        async def handle_DATA(self, server, session, envelope):
            messages.append({"to": list(envelope.rcpt_tos), "text": envelope.content.decode("utf-8", "replace"),
                             "tls": session.ssl is not None})
            return "250 2.0.0 Ok: queued as test"

    plain = Controller(Handler(), hostname="127.0.0.1", port=free_port())
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    secure = Controller(Handler(), hostname="127.0.0.1", port=free_port(), tls_context=context, require_starttls=True)
    plain.start()
    secure.start()
    hook = Webhook(cert, key)
    mail = ('[[channel]]\nname = "{name}"\ntype = "mail"\nmin_severity = "info"\nurl = "smtp://localhost:{port}"\nstarttls = {tls}\n'
            'from = "quor@host.example"\nto = ["ops@example.com"]\nca_file = "{ca}"\ntimeout = "20s"\n')
    config = write_config("mail.toml",
                          mail.format(name="plain", port=plain.port, tls="false", ca=toml_path(cert)) +
                          mail.format(name="starttls", port=secure.port, tls="true", ca=toml_path(cert)) +
                          f'[[channel]]\nname = "https"\ntype = "webhook"\nmin_severity = "info"\nurl = "https://localhost:{hook.port}/x"\n'
                          f'ca_file = "{toml_path(cert)}"\ntimeout = "20s"\n')
    code, out, err = quorctl("alert", "test", "--config", config)
    table = lines_of(out)
    for channel in ("plain", "starttls", "https"):
        expect(" delivered " in table.get(channel, ""), f"alert test {channel}: delivered", out + err)
    expect(code == 0, f"alert test ends with 0, not {code}", out + err)
    expect(sorted(m["tls"] for m in messages) == [False, True] and all(m["to"] == ["ops@example.com"] for m in messages),
           "one mail in the clear, one after STARTTLS", messages)
    expect(len(hook.posts) == 1, "the HTTPS webhook's post", hook.posts)
    plain.stop()
    secure.stop()
    hook.stop()


def history_group():
    """A monitor's alerts and deliveries in the history, and its filters."""
    config = write_config("history.toml", program_channel("receiver"))
    code, _, err = quorctl("--sim", "unplug 3", "status")
    expect(code == 0, "the simulator takes the unplug", err)
    code, out, err = quorctl("monitor", "--config", config, "--for", "0")
    expect(code == 0 and "Mirror degraded: HD1T7A90215 missing (found at start)" in out, "the monitor finds the degraded mirror", out + err)

    def entries(*arguments):
        code, out, err = quorctl("--json", "history", "--config", config, *arguments)
        expect(code == 0, f"history {arguments}", err)
        return json.loads(out)["history"]["entries"] if code == 0 else []

    cases = [
        # arguments, what every line shown must satisfy, what must be among them
        (["--object", "mirror"], lambda e: e["object"]["name"] == "Mirror", "Mirror degraded: HD1T7A90215 missing"),
        (["--severity", "critical"], lambda e: e["severity"] == "critical", "Stripe failed: HD1T7A90215 missing"),
        (["--deliveries", "--object", "receiver"], lambda e: e["type"] == "delivery", None),
        (["--since", "2099-01-01"], lambda e: False, None),
    ]
    for arguments, each, present in cases:
        found = entries(*arguments)
        expect(all(each(e) for e in found), f"history {arguments}: every line fits", found)
        expect(present is None or any(e["text"] == present for e in found), f"history {arguments}: {present!r} is there", found)
    delivered = [e for e in entries("--deliveries", "--object", "receiver") if "delivered" in e["text"]]
    expect(len(delivered) >= 3, "the alerts found at start were delivered to the program", delivered)

    # The folders the monitor makes for its history have an access list of their own: the system,
    # the administrators and their maker (and each file's owner) alone, nothing of their parent's.
    # Wine keeps no list beside a file: it turns the one given into the Unix mode and reads that
    # back, so what shows here is that nobody else is let in (no Everyone, no Users).
    fresh = os.path.join(WORK, "state", "quor")
    path = os.path.join(WORK, "fresh.toml")
    with open(path, "w") as f:
        f.write(f'[history]\npath = "{toml_path(os.path.join(fresh, "history.db"))}"\n')
    code, out, err = quorctl("monitor", "--config", windows(path), "--for", "0")
    expect(code == 0 and os.path.exists(os.path.join(fresh, "history.db")), "the monitor makes its history's folders", out + err)
    control = os.path.join(WORK, "open")
    os.mkdir(control)
    os.chmod(control, 0o755)
    for folder in (control, os.path.dirname(fresh), fresh):
        run = subprocess.run([WINE, ACCESS_LIST, windows(folder)], capture_output=True, timeout=180, stdin=subprocess.DEVNULL)
        acl = run.stdout.decode("utf-8", "replace").strip()
        trustees = [ace.split(";")[5] for ace in re.findall(r"\(([^)]*)\)", acl)]
        others = bool({"WD", "BU", "AU"} & set(trustees))
        made = folder != control  # one readable by others shows that they would show
        expect(run.returncode == 0 and "SY" in trustees and others != made and (os.stat(folder).st_mode & 0o007 == 0) == made,
               f"{folder}: {'nobody but the system, the administrators and its maker' if made else 'others too, as made'}",
               acl + run.stderr.decode())


def service_group():
    """--install-service registers the monitor with the service manager (Wine's), which starts and
    stops it; --remove-service takes it away. A Wine session ends the services it ran when its
    last program ends, so a program of the test's keeps the session up meanwhile."""
    def wine(*arguments):
        run = subprocess.run([WINE] + list(arguments), capture_output=True, timeout=180, stdin=subprocess.DEVNULL)
        return run.returncode, run.stdout.decode("utf-8", "replace") + run.stderr.decode("utf-8", "replace")

    key = "HKLM\\System\\CurrentControlSet\\Services\\"
    config = write_config("service.toml", program_channel("receiver"))
    keeper = subprocess.Popen([WINE, RECEIVER, windows(WORK), "0", "600"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, start_new_session=True)
    quorctl("monitor", "--remove-service")  # one a broken earlier run left behind
    code, _, err = quorctl("--sim", "unplug 3", "status")
    expect(code == 0, "the simulator takes the unplug", err)
    try:
        code, out, err = quorctl("monitor", "--install-service", "--config", config)
        expect(code == 0 and "installed the service quor-monitor" in out, "--install-service", out + err)
        code, _, err = quorctl("monitor", "--install-service", "--config", config)
        expect(code == 1 and "registered already" in err, "a second --install-service is refused", err)
        _, entry = wine("reg", "query", key + "quor-monitor")
        expect("Start    REG_DWORD    0x2" in entry and "Quor storage monitor" in entry and
               f"monitor --as-service --config {config}" in entry, "an automatic service that runs the monitor with its file", entry)
        _, source = wine("reg", "query", key + "EventLog\\Application\\quor-monitor")
        expect("TypesSupported" in source and "EventMessageFile    REG_EXPAND_SZ    " + windows(os.path.abspath(PROGRAM)) in source,
               "the Event Log's source is registered, the console as its message file", source)

        def history():
            return quorctl("history", "--config", config)[1]
        code, out = wine("sc", "start", "quor-monitor")
        expect(code == 0, "sc start", out)
        until(lambda: "monitor started by" in history(), "the service's monitor starting")
        until(lambda: "Mirror degraded: HD1T7A90215 missing" in received("receiver"), "the service's first alert")
        code, out = wine("sc", "stop", "quor-monitor")
        expect(code == 0, "sc stop", out)
        until(lambda: "monitor stopped" in history(), "the service's monitor ending on stop")
        until(lambda: "STOPPED" in wine("sc", "query", "quor-monitor")[1], "the service stopped")
    finally:
        code, out, err = quorctl("monitor", "--remove-service")
        os.killpg(keeper.pid, 9)
        keeper.wait()
    expect(code == 0 and "removed the service" in out, "--remove-service", out + err)
    expect(wine("reg", "query", key + "quor-monitor")[0] != 0, "the service's entry is gone")
    code, _, err = quorctl("monitor", "--remove-service")
    expect(code == 1 and "there is no service quor-monitor" in err, "removing it again says there is none", err)
    code, _, err = quorctl("monitor", "--as-service")
    expect(code == 2 and "not started by the service control manager" in err, "--as-service in a console is refused", err)


def until(predicate, what, deadline=60):
    """Polls what the test checks until it holds or the deadline passes."""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.1)
    expect(False, "timed out waiting for " + what)
    return False


def main():
    global WINE, PROGRAM, RECEIVER, ACCESS_LIST, WORK
    WINE, PROGRAM, RECEIVER, group, ACCESS_LIST = sys.argv[1:6]
    import importlib.util
    if group == "mail" and (importlib.util.find_spec("aiosmtpd") is None or shutil.which("openssl") is None):
        print("alert tests: missing aiosmtpd or openssl; run 'bash scripts/setup --tests'", file=sys.stderr)
        return 77
    with tempfile.TemporaryDirectory(prefix="quor-alerts-win32-") as work:
        WORK = work
        {"channels": channels_group, "mail": mail_group, "history": history_group, "service": service_group}[group]()
    for f in FAILURES:
        print("FAILED: " + f, file=sys.stderr)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
