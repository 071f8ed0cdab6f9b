"""The demo of the launcher's whole job under Wine (demo.sh) and the pictures of its boxes and window
(pictures.sh)."""
