"""The stranger's check of a downloaded release (verify_release, which verify-release.sh starts), the
signature's check it runs, the attestations and the tag's signature; attest.sh, a builder's word."""
