"""Making a release: release.sh, and publish.py, which packs what it built."""
