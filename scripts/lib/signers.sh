# Sourced by release.sh and verify-release.sh: the certificates the project signs with, listed with
# their SHA-256 fingerprints in docs/signer-fingerprints.txt.

# The SHA-256 fingerprint of a PEM certificate on stdin, as openssl writes it (AA:BB:...).
certificate_fingerprint() {
  openssl x509 -noout -fingerprint -sha256 | sed -n 's/^sha256 Fingerprint=//Ip'
}

# The common name of a PEM certificate's subject on stdin: the publisher Windows shows.
certificate_name() {
  openssl x509 -noout -subject -nameopt multiline | sed -n 's/^ *commonName *= //p'
}

# Prints the name listed for a fingerprint; fails when the list (a file) does not hold it.
listed_signer() {  # list, fingerprint
  local wanted fingerprint name
  wanted=$(tr -d ':' <<<"${2^^}")
  while read -r fingerprint name; do
    [[ -n $fingerprint && $fingerprint != \#* ]] || continue
    fingerprint=$(tr -d ':' <<<"${fingerprint^^}")
    if [[ $fingerprint == "$wanted" ]]; then
      echo "$name"
      return 0
    fi
  done <"$1"
  return 1
}

# The certificate that made a detached Authenticode signature (DER PKCS#7), as PEM: the one of its
# certificates whose serial number its (first) signer names.
signature_signer() {  # signature file
  local serial pem number
  serial=$(openssl pkcs7 -inform DER -in "$1" -print 2>/dev/null |
    sed -n '/signer_info:/,$s/^ *serial: *0x0*//p' | head -n 1)
  [[ -n $serial ]] || return 1
  pem=$(openssl pkcs7 -inform DER -in "$1" -print_certs 2>/dev/null) || return 1
  while IFS= read -r -d $'\x1e' certificate; do
    number=$(openssl x509 -noout -serial <<<"$certificate" 2>/dev/null | sed 's/^serial=0*//')
    if [[ -n $number && ${number^^} == "${serial^^}" ]]; then
      echo "$certificate"
      return 0
    fi
  done < <(awk '/-----BEGIN CERTIFICATE-----/{c=""} {c=c $0 "\n"} /-----END CERTIFICATE-----/{printf "%s\x1e", c}' <<<"$pem")
  return 1
}
