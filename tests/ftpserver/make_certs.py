#!/usr/bin/python3
"""Writes the certificates the TLS tests need into a folder.

  ca.pem                 a certificate authority
  server.pem/.key        issued by it for 127.0.0.1, ::1 and localhost
  wrongname.pem/.key     issued by it for other.example only
  expired.pem/.key       issued by it for the loopback names, expired
  selfsigned.pem/.key    for the loopback names, issued by nobody
  other-ca.pem           an authority that issued none of them

Each server certificate file holds the certificate alone (the authority is
the tests' to trust). Uses python3-cryptography (a dependency of
python3-openssl).
"""

import datetime
import ipaddress
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

NOW = datetime.datetime.now(datetime.timezone.utc)
DAY = datetime.timedelta(days=1)
LOOPBACK = [x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address("127.0.0.1")),
            x509.IPAddress(ipaddress.ip_address("::1"))]


def name(text):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, text)])


def write_key(folder, base, key):
    with open(os.path.join(folder, base + ".key"), "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))


def write_cert(folder, base, cert):
    with open(os.path.join(folder, base + ".pem"), "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))


def authority(common_name):
    key = ec.generate_private_key(ec.SECP256R1())
    cert = (x509.CertificateBuilder().subject_name(name(common_name)).issuer_name(name(common_name))
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(NOW - DAY).not_valid_after(NOW + 30 * DAY)
            .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
            .add_extension(x509.KeyUsage(digital_signature=True, key_cert_sign=True, crl_sign=True,
                                         content_commitment=False, key_encipherment=False,
                                         data_encipherment=False, key_agreement=False,
                                         encipher_only=False, decipher_only=False), critical=True)
            .sign(key, hashes.SHA256()))
    return key, cert


def server(folder, base, names, issuer_key, issuer_cert, before, after):
    key = ec.generate_private_key(ec.SECP256R1())
    builder = (x509.CertificateBuilder().subject_name(name("test server"))
               .issuer_name(issuer_cert.subject if issuer_cert else name("test server"))
               .public_key(key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(before).not_valid_after(after)
               .add_extension(x509.SubjectAlternativeName(names), critical=False)
               .add_extension(x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.SERVER_AUTH]),
                              critical=False))
    cert = builder.sign(issuer_key or key, hashes.SHA256())
    write_key(folder, base, key)
    write_cert(folder, base, cert)


def main():
    folder = sys.argv[1]
    ca_key, ca_cert = authority("agent test CA")
    write_cert(folder, "ca", ca_cert)
    server(folder, "server", LOOPBACK, ca_key, ca_cert, NOW - DAY, NOW + 30 * DAY)
    server(folder, "wrongname", [x509.DNSName("other.example")], ca_key, ca_cert, NOW - DAY, NOW + 30 * DAY)
    server(folder, "expired", LOOPBACK, ca_key, ca_cert, NOW - 30 * DAY, NOW - DAY)
    server(folder, "selfsigned", LOOPBACK, None, None, NOW - DAY, NOW + 30 * DAY)
    _, other_cert = authority("another CA")
    write_cert(folder, "other-ca", other_cert)


if __name__ == "__main__":
    main()
