#!/bin/sh
# Makes the TLS identities of the tests' video site: a test CA and two leaves
# it issues, one for the address 127.0.0.1 and one for the name "localhost"
# only. They are committed, valid for a century, and trusted nowhere but in
# the tests that add the CA themselves. The CA's key is thrown away.
set -eu
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
days=36500
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -out ca.pem -days $days \
  -subj "/CN=Converter Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
leaf() {
  name=$1
  san=$2
  openssl req -newkey rsa:2048 -nodes -keyout "$name.key" -out "$work/$name.csr" -subj "/CN=$3"
  printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' "$san" >"$work/$name.ext"
  openssl x509 -req -in "$work/$name.csr" -CA ca.pem -CAkey "$work/ca.key" -CAcreateserial \
    -CAserial "$work/ca.srl" -out "$name.pem" -days $days -extfile "$work/$name.ext"
}
leaf leaf-ip "IP:127.0.0.1" "127.0.0.1"
leaf leaf-localhost "DNS:localhost" "localhost"
