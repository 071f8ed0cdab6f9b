# Sourced by release.sh and verify-release.sh: the certificates the project signs with, listed with
# their SHA-256 fingerprints and SHA-1 thumbprints in docs/signer-fingerprints.txt, and the check of
# a detached signature against that list.

# The SHA-256 fingerprint of a PEM certificate on stdin, as openssl writes it (AA:BB:...).
certificate_fingerprint() {
  openssl x509 -noout -fingerprint -sha256 | sed -n 's/^sha256 Fingerprint=//Ip'
}

# The SHA-1 thumbprint of a PEM certificate on stdin as Windows 10 and 11 show it: 40 hex digits,
# lower case, no separators.
certificate_thumbprint() {
  local line
  line=$(openssl x509 -noout -fingerprint -sha1) || return 1
  line=${line#*=}
  line=${line//:/}
  echo "${line,,}"
}

# The common name of a PEM certificate's subject on stdin: the publisher Windows shows.
certificate_name() {
  openssl x509 -noout -subject -nameopt multiline | sed -n 's/^ *commonName *= //p'
}

# A value taken from a downloaded file, fit for a terminal: anything but printable ASCII becomes '?'.
printable() {
  local LC_ALL=C text="$*"
  echo "${text//[^[:print:]]/?}"
}

# The listed line of a fingerprint, as "THUMBPRINT NAME"; fails when the list (a file) does not hold
# it. A line is: SHA-256 fingerprint, SHA-1 thumbprint, publisher name.
listed_line() {  # list, fingerprint
  local wanted fingerprint thumbprint name
  wanted=$(tr -d ':' <<<"${2^^}")
  while read -r fingerprint thumbprint name; do
    [[ -n $fingerprint && $fingerprint != \#* ]] || continue
    fingerprint=$(tr -d ':' <<<"${fingerprint^^}")
    if [[ $fingerprint == "$wanted" ]]; then
      echo "${thumbprint,,} $name"
      return 0
    fi
  done <"$1"
  return 1
}

# Where a DER element lies: "offset header-length length" of the first element whose line in a
# listing that openssl asn1parse wrote matches the regular expression WANTED after a line matching MARK.
der_element() {  # listing, mark, wanted
  awk -v mark="$2" -v wanted="$3" 'found && $0 ~ wanted {
        sub(/^ +/, ""); split($0, field, /[:= ]+/); print field[1], field[5], field[7]; exit
      }
      $0 ~ mark {found = 1}' "$1"
}

# The bytes of such an element: with its header (whole) or its value only.
der_bytes() {  # file, "offset header-length length", whole|value
  local offset header length
  read -r offset header length <<<"$2"
  [[ -n $length ]] || return 1
  # dd, not tail | head: head leaving early would fail the pipe under pipefail.
  if [[ $3 == whole ]]; then
    dd if="$1" iflag=skip_bytes,count_bytes skip="$offset" count="$((header + length))" status=none
  else
    dd if="$1" iflag=skip_bytes,count_bytes skip="$((offset + header))" count="$length" status=none
  fi
}

# Describes a PEM certificate (file) on one line: subject, issuer, serial number.
certificate_line() {  # certificate file
  local lines
  lines=$(openssl x509 -in "$1" -noout -subject -issuer -serial -nameopt oneline)
  printable "${lines//$'\n'/; }"
}

# Describes each certificate of a PEM file on a line of its own, in the file's order.
certificate_lines() {  # PEM file, work folder (the certificates are parted into a folder there)
  local parted certificate
  parted=$(mktemp -d "$2/certificates.XXXXXX")
  awk -v dir="$parted" '/-----BEGIN CERTIFICATE-----/ {file = sprintf("%s/%04d.pem", dir, ++n)}
    n {print > file}' "$1"
  for certificate in "$parted"/*.pem; do
    [[ ! -f $certificate ]] || echo "  $(certificate_line "$certificate")"
  done
}

# Checks a detached Authenticode signature (SIG, DER PKCS#7) as Windows checks the signed executable,
# before any byte of a published file is compared: its signer is the certificate that the signer
# info names by issuer and serial number; the signature over the signed attributes verifies with
# that certificate's key; the message digest is the signed content's; the file digest in the signed
# content is the Authenticode digest of BUILT (the rebuilt executable) with SIG attached, written
# to ATTACHED; a time stamp, when there is one, verifies and lies within the signer certificate's
# validity. Only then the signer's SHA-256 fingerprint must be in LIST, with the certificate's
# thumbprint and name. No root is required (the list pins the certificate itself), so the chain is
# printed as the signature carries it, not trusted. Prints what it found; on a failure prints one
# line "REFUSED: ..." naming what failed to stderr and returns 1.
# On success, verified_signer_fingerprint holds the SHA-256 fingerprint of the certificate that
# signed; on a refusal it is empty.
verify_signature() {  # signature, built executable, signer list, attached executable (written)
  local sig=$1 built=$2 list=$3 attached=$4 work label
  verified_signer_fingerprint=
  label=$(basename -- "$sig")
  work=$(mktemp -d "$(dirname -- "$attached")/signature.XXXXXX")
  local status=0
  _signature_checks "$sig" "$built" "$list" "$attached" "$work" "$label" || status=$?
  rm -rf "$work"
  return "$status"
}

_signature_refused() {  # label, what failed...
  local label=$1
  shift
  echo "REFUSED: $label $*" >&2
}

_signature_checks() {  # signature, built, list, attached, work folder, label
  local sig=$1 built=$2 list=$3 attached=$4 work=$5 label=$6
  local certificate count element fingerprint thumbprint name issuer listed digests current calculated

  openssl pkcs7 -inform DER -in "$sig" -print_certs -out "$work/carried.pem" 2>/dev/null &&
    openssl asn1parse -inform DER -in "$sig" >"$work/listing" 2>/dev/null ||
    { _signature_refused "$label" "is not a PKCS#7 signature that openssl can read"; return 1; }
  count=$(grep -c -- '-----BEGIN CERTIFICATE-----' "$work/carried.pem" || true)
  echo "$label carries $count certificate(s), as the signature orders them:"
  certificate_lines "$work/carried.pem" "$work"

  # openssl picks the signer among the carried certificates by issuer and serial number together.
  openssl smime -verify -inform DER -in "$sig" -noverify -nosigs -signer "$work/signer.pem" \
    -out /dev/null >/dev/null 2>&1 && [[ -s $work/signer.pem ]] ||
    { _signature_refused "$label" "names no signer certificate that it carries (by issuer and serial number)"; return 1; }
  count=$(grep -c -- '-----BEGIN CERTIFICATE-----' "$work/signer.pem")
  ((count == 1)) || { _signature_refused "$label" "has $count signers; a signed executable has one"; return 1; }
  echo "signer (named by issuer and serial number): $(certificate_line "$work/signer.pem")"

  # Authenticode signs the value of its content (SpcIndirectDataContent) without its header.
  element=$(der_element "$work/listing" 'd=4 .*OBJECT *:1\.3\.6\.1\.4\.1\.311\.2\.1\.4 *$' 'd=5 .*cons: SEQUENCE')
  der_bytes "$sig" "$element" value >"$work/content.der" ||
    { _signature_refused "$label" "holds no Authenticode content (SpcIndirectDataContent)"; return 1; }
  if ! openssl smime -verify -inform DER -in "$sig" -noverify -binary -content "$work/content.der" \
    -out /dev/null >"$work/smime.log" 2>&1; then
    if grep -q "digest failure" "$work/smime.log"; then
      _signature_refused "$label" "fails: the message digest among its signed attributes is not the digest of its signed content"
    else
      _signature_refused "$label" "fails: its signature value does not verify over its signed attributes with the signer's key" \
        "(a changed signature value or a changed signed attribute)"
    fi
    return 1
  fi
  echo "signature value, signed attributes and message digest: verified with the signer's key"

  "$(dirname -- "${BASH_SOURCE[0]}")/../attach-signature.sh" "$sig" "$built" "$attached" "$work/attach.log" || {
    _signature_refused "$label" "cannot be attached to the build: $(printable "$(grep -v '^$' "$work/attach.log" | tail -n 2 | tr '\n' ' ')")"
    return 1
  }
  fingerprint=$(certificate_fingerprint <"$work/signer.pem")
  # osslsigncode computes the executable's Authenticode digest, and names its own signer: it must
  # be the same certificate (leaf hash = SHA-256 fingerprint).
  digests=$(osslsigncode verify -require-leaf-hash "sha256:$(tr -d ':' <<<"$fingerprint")" -in "$attached" 2>/dev/null || true)
  current=$(sed -n 's/^Current message digest *: *\([0-9A-Fa-f]*\).*/\1/p; T; q' <<<"$digests")
  calculated=$(sed -n 's/^Calculated message digest *: *\([0-9A-Fa-f]*\).*/\1/p; T; q' <<<"$digests")
  [[ -n $current && -n $calculated ]] ||
    { _signature_refused "$label" "attached to the build gives an executable whose signature osslsigncode cannot read"; return 1; }
  [[ $current == "$calculated" ]] ||
    { _signature_refused "$label" "signs another executable: its file digest is $current, the rebuilt executable's Authenticode digest is $calculated"; return 1; }
  grep -q '^Leaf hash match: ok' <<<"$digests" ||
    { _signature_refused "$label" "is read by osslsigncode as signed by another certificate than the one its signer info names"; return 1; }
  echo "file digest: the rebuilt executable's Authenticode digest $calculated"

  _signature_time_stamp "$sig" "$work" || { _signature_refused "$label" "$(<"$work/stamp.refused")"; return 1; }

  name=$(certificate_name <"$work/signer.pem")
  issuer=$(openssl x509 -in "$work/signer.pem" -noout -issuer -nameopt oneline | sed 's/^issuer= *//')
  thumbprint=$(certificate_thumbprint <"$work/signer.pem")
  listed=$(listed_line "$list" "$fingerprint") || {
    _signature_refused "$label" "is signed, but not by a listed signer: SHA-256 fingerprint $fingerprint ($(printable "$name")) is not in $list;" \
      "its issuer: $(printable "$issuer")"
    return 1
  }
  [[ ${listed%% *} == "$thumbprint" ]] ||
    { _signature_refused "$label" "is signed by a certificate listed with SHA-1 thumbprint ${listed%% *} in $list, but its thumbprint is $thumbprint"; return 1; }
  [[ ${listed#* } == "$name" ]] ||
    { _signature_refused "$label" "is signed by \"$(printable "$name")\", but $list lists the certificate as \"${listed#* }\""; return 1; }
  echo "listed signer: $name (SHA-256 $fingerprint, SHA-1 thumbprint $thumbprint)"
  verified_signer_fingerprint=$fingerprint
}

# The RFC 3161 time stamp of a signature, when it has one: its token must verify over the signature
# value (as a time-stamping authority signed it; its chain as the token carries it), and its time
# must lie within the signer certificate's validity, which Windows checks the chain at. On a failure
# writes what failed to WORK/stamp.refused.
_signature_time_stamp() {  # signature, work folder (holding signer.pem and the listing)
  local sig=$1 work=$2 element stamp stamp_epoch from until
  if grep -q 'OBJECT *:countersignature *$' "$work/listing"; then
    echo "carries an Authenticode time stamp of the old form (countersignature), which is not checked here" >"$work/stamp.refused"
    return 1
  fi
  element=$(der_element "$work/listing" 'd=7 .*OBJECT *:1\.3\.6\.1\.4\.1\.311\.3\.3\.1 *$' 'd=8 .*cons: SEQUENCE')
  if [[ -z $element ]]; then
    echo "time stamp: none (the signature is valid only while its certificate is)"
    return 0
  fi
  der_bytes "$sig" "$element" whole >"$work/stamp.der"
  # The stamp covers the signature value: the first value-level octet string after the signed attributes.
  der_bytes "$sig" "$(der_element "$work/listing" 'OBJECT *:messageDigest *$' 'd=5 .*prim: OCTET STRING')" value >"$work/value.der" &&
    openssl pkcs7 -inform DER -in "$work/stamp.der" -print_certs -out "$work/stamp-certs.pem" 2>/dev/null &&
    stamp=$(openssl ts -reply -token_in -in "$work/stamp.der" -text 2>/dev/null | sed -n 's/^Time stamp: //p') &&
    stamp_epoch=$(date -u -d "$stamp" +%s 2>/dev/null) || {
    echo "carries a time stamp that openssl cannot read" >"$work/stamp.refused"
    return 1
  }
  if ! openssl ts -verify -token_in -in "$work/stamp.der" -data "$work/value.der" -partial_chain \
    -CAfile "$work/stamp-certs.pem" -attime "$stamp_epoch" >"$work/stamp.log" 2>&1; then
    echo "fails: its time stamp does not verify over its signature value:" \
      "$(printable "$(grep -m 1 '^[0-9A-F]*:error:' "$work/stamp.log" | cut -d: -f6,9-)")" >"$work/stamp.refused"
    return 1
  fi
  from=$(openssl x509 -in "$work/signer.pem" -noout -startdate | sed 's/^notBefore=//')
  until=$(openssl x509 -in "$work/signer.pem" -noout -enddate | sed 's/^notAfter=//')
  if ((stamp_epoch < $(date -u -d "$from" +%s) || stamp_epoch > $(date -u -d "$until" +%s))); then
    echo "fails: its time stamp ($stamp) lies outside the signer certificate's validity ($from to $until)" >"$work/stamp.refused"
    return 1
  fi
  echo "time stamp: $stamp, within the signer certificate's validity ($from to $until); its token carries:"
  certificate_lines "$work/stamp-certs.pem" "$work"
}
