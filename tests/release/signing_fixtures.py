"""Throwaway signing set-ups that the release tests make in a temporary folder, nothing committed:
a certification authority with code-signing certificates, a time-stamping authority answering
RFC 3161 requests on 127.0.0.1, and a SoftHSM2 token holding a key."""
import datetime
import http.server
import os
import pathlib
import secrets
import subprocess
import threading


def openssl(*args, cwd):
    subprocess.run(["openssl", *map(str, args)], cwd=cwd, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def fingerprint(certificate: pathlib.Path, digest="sha256") -> str:
    text = subprocess.check_output(["openssl", "x509", "-in", str(certificate), "-noout",
                                    "-fingerprint", f"-{digest}"], text=True)
    return text.strip().split("=", 1)[1]


def thumbprint(certificate: pathlib.Path) -> str:
    """The SHA-1 thumbprint as Windows 10 and 11 show it."""
    return fingerprint(certificate, "sha1").replace(":", "").lower()


def listing(certificate: pathlib.Path, common_name: str) -> str:
    """A certificate's line in docs/signer-fingerprints.txt."""
    return f"{fingerprint(certificate)}  {thumbprint(certificate)}  {common_name}\n"


def authorities_listing(*authorities) -> str:
    """docs/time-stamp-authorities.pem listing these authorities' own certificates, each with its
    name, after the checked-in file's comments."""
    return "".join(f"\n# {authority.name} Test CA\n{authority.ca.read_text()}" for authority in authorities)


class Authority:
    """A throwaway CA; issue() makes certificates signed by it, with their keys."""

    def __init__(self, folder: pathlib.Path, name: str, days=2):
        self.folder = folder / name
        self.folder.mkdir()
        self.name = name
        self.ca = self.folder / "ca.pem"
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
                "-days", str(days), "-subj", f"/CN={name} Test CA", "-addext",
                "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign", cwd=self.folder)

    def issue(self, label: str, common_name: str, usage: str, days=2, serial=None):
        """Key and certificate files (PEM) for that name and extended key usage; a serial number
        (hex) given, with that one."""
        (self.folder / f"{label}.ext").write_text("basicConstraints=CA:FALSE\n"
                                                  "keyUsage=critical,digitalSignature\n"
                                                  f"extendedKeyUsage={usage}\n")
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{label}.key", "-out", f"{label}.csr",
                "-utf8", "-subj", f"/CN={common_name}", cwd=self.folder)
        openssl("x509", "-req", "-in", f"{label}.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                *(["-set_serial", f"0x{serial}"] if serial else ["-CAcreateserial"]),
                "-days", str(days), "-extfile", f"{label}.ext", "-out", f"{label}.pem",
                cwd=self.folder)
        return self.folder / f"{label}.key", self.folder / f"{label}.pem"

    def issue_expired(self, label: str, common_name: str):
        """Key and certificate files (PEM) for code signing, valid for a year that ended in 2021."""
        from cryptography import x509
        from cryptography.hazmat.primitives import hashes, serialization
        from cryptography.hazmat.primitives.asymmetric import rsa
        from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID
        load = serialization.load_pem_private_key
        ca_key = load((self.folder / "ca.key").read_bytes(), None)
        ca = x509.load_pem_x509_certificate(self.ca.read_bytes())
        key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        certificate = (x509.CertificateBuilder()
                       .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)]))
                       .issuer_name(ca.subject).public_key(key.public_key())
                       .serial_number(x509.random_serial_number())
                       .not_valid_before(datetime.datetime(2020, 1, 1, tzinfo=datetime.timezone.utc))
                       .not_valid_after(datetime.datetime(2021, 1, 1, tzinfo=datetime.timezone.utc))
                       .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CODE_SIGNING]), critical=False)
                       .sign(ca_key, hashes.SHA256()))
        (self.folder / f"{label}.key").write_bytes(key.private_bytes(
            serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))
        (self.folder / f"{label}.pem").write_bytes(certificate.public_bytes(serialization.Encoding.PEM))
        return self.folder / f"{label}.key", self.folder / f"{label}.pem"


class Signer:
    """A certificate issued by an authority, with its key in a PKCS#12 file under a random password
    kept in a file."""

    def __init__(self, authority: Authority, label="signer", usage="codeSigning", common_name=None):
        self.authority = authority
        self.common_name = common_name or f"{authority.name} Test Signer"
        self.key, self.certificate = authority.issue(label, self.common_name, usage)
        self.password = secrets.token_urlsafe(18)
        self.password_file = authority.folder / f"{label}-password.txt"
        self.password_file.write_text(self.password + "\n")
        self.p12 = authority.folder / f"{label}.p12"
        openssl("pkcs12", "-export", "-inkey", self.key, "-in", self.certificate, "-certfile", authority.ca,
                "-out", self.p12, "-passout", f"file:{self.password_file}", cwd=authority.folder)

    def listing(self) -> str:
        """Its line in docs/signer-fingerprints.txt."""
        return listing(self.certificate, self.common_name)

    def buildinfo_signer(self) -> str:
        """What BUILDINFO's signer line names."""
        return f"{fingerprint(self.certificate)}  {self.common_name}"


class TimeStampAuthority:
    """`openssl ts -reply` behind an HTTP handler on 127.0.0.1, with a certificate for time stamping
    from the given authority; a context manager that serves while open."""

    def __init__(self, authority: Authority):
        folder = authority.folder
        self.name = f"{authority.name} Test Time Stamps"
        key, certificate = authority.issue("tsa", self.name, "critical,timeStamping")
        (folder / "tsa-serial").write_text("01\n")
        self.config = folder / "tsa.cnf"
        self.config.write_text(f"""[ tsa ]
default_tsa = here
[ here ]
serial = {folder}/tsa-serial
signer_cert = {certificate}
signer_key = {key}
certs = {authority.ca}
signer_digest = sha256
default_policy = 1.3.6.1.4.1.4146.2.3
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
""")
        self.folder = folder
        self.requests = 0
        self.server = None

    def stamp(self, value: bytes, folder: pathlib.Path) -> bytes:
        """An RFC 3161 token (DER) over VALUE (SHA-256 imprint), as this authority answers a request
        for it, made without a server: what a forger with an authority of their own can make of any
        signature value."""
        (folder / "value").write_bytes(value)
        openssl("ts", "-query", "-data", folder / "value", "-sha256", "-cert", "-out", folder / "query.tsq", cwd=folder)
        openssl("ts", "-reply", "-config", self.config, "-queryfile", folder / "query.tsq", "-token_out",
                "-out", folder / "token.der", cwd=folder)
        return (folder / "token.der").read_bytes()

    def __enter__(self):
        authority = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                reply = subprocess.run(["openssl", "ts", "-reply", "-config", str(authority.config),
                                        "-queryfile", "/dev/stdin", "-out", "/dev/stdout"],
                                       input=query, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
                authority.requests += 1
                self.send_response(200 if reply else 500)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()


MODULE_FOLDERS = ["/usr/lib/softhsm", "/usr/lib/x86_64-linux-gnu/softhsm"]


class SoftToken:
    """A SoftHSM2 token in a folder of its own with a signer's key imported; the PIN in a file.
    environment() is what a program using the token needs."""

    def __init__(self, folder: pathlib.Path, signer: Signer):
        self.folder = folder / "token"
        (self.folder / "objects").mkdir(parents=True)
        self.config = self.folder / "softhsm2.conf"
        self.config.write_text(f"directories.tokendir = {self.folder / 'objects'}\n"
                               "objectstore.backend = file\nlog.level = ERROR\n")
        self.pin = secrets.token_hex(6)
        self.pin_file = self.folder / "pin.txt"
        self.pin_file.write_text(self.pin + "\n")
        self.module = next(pathlib.Path(f, "libsofthsm2.so") for f in MODULE_FOLDERS
                           if pathlib.Path(f, "libsofthsm2.so").is_file())
        self.certificate = signer.certificate
        pkcs8 = self.folder / "key.pk8"
        openssl("pkcs8", "-topk8", "-nocrypt", "-in", signer.key, "-out", pkcs8, cwd=self.folder)
        util = ["softhsm2-util"]
        self.run(*util, "--init-token", "--free", "--label", "halvern", "--pin", self.pin,
                 "--so-pin", secrets.token_hex(6))
        self.run(*util, "--import", pkcs8, "--token", "halvern", "--label", "release", "--id", "01",
                 "--pin", self.pin)
        pkcs8.unlink()  # the key lives on the token only
        self.key_uri = "pkcs11:token=halvern;object=release;type=private"

    def environment(self):
        return {**os.environ, "SOFTHSM2_CONF": str(self.config)}

    def run(self, *args):
        subprocess.run([str(a) for a in args], env=self.environment(), check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def options(self):
        return ["--pkcs11-module", self.module, "--pkcs11-key", self.key_uri,
                "--certificate", self.certificate, "--pin-file", self.pin_file]
