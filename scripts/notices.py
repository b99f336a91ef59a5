#!/usr/bin/env python3
"""Writes docs/UCUNCU_TARAF.md: the libraries the programs link, each with the
copyright and licence text of its Debian package (/usr/share/doc/PKG/copyright).

Run again when a library is added or Debian's packages change:
    python3 scripts/notices.py > docs/UCUNCU_TARAF.md
"""
import sys
from pathlib import Path

# (component, Debian package whose copyright file is quoted, what it does here)
LIBRARIES = [
    ("Dear ImGui 1.86", "libimgui-dev", "the window's widgets"),
    ("GLFW 3.3", "libglfw3", "the window, its input and its cursors"),
    ("Duktape 2.7", "duktape-dev", "proxy auto-configuration (PAC) scripts"),
    ("stb (stb_image)", "libstb-dev", "file-type icon images"),
    ("OpenSSL 3", "libssl3", "TLS, hashes and the encryption of stored passwords"),
    ("zlib", "zlib1g", "compressed transfers, ZIP entries and PNG images"),
    ("Boost 1.81", "libboost1.81-dev", "header-only helpers"),
    ("GNU Libidn2", "libidn2-0", "international domain names"),
    ("ICU 72", "libicu72", "Unicode text"),
    ("libxml2", "libxml2", "DASH manifests"),
    ("MIT Kerberos (GSSAPI)", "libgssapi-krb5-2", "integrated sign-in (Negotiate, NTLM)"),
    ("GLib and GIO", "libglib2.0-0", "desktop settings, D-Bus and the file chooser"),
    ("libsecret", "libsecret-1-0", "the desktop keyring"),
    ("libcanberra", "libcanberra0", "sounds"),
    ("FreeType", "libfreetype6", "font rendering"),
    ("Fontconfig", "libfontconfig1", "finding the installed fonts"),
    ("libarchive", "libarchive13", "unpacking archives after a download"),
    ("Xlib", "libx11-6", "the clipboard and drag and drop"),
    ("libXfixes", "libxfixes3", "clipboard change notices"),
    ("libglvnd (OpenGL)", "libgl1", "OpenGL"),
]


def licence_text(package: str) -> str:
    text = Path(f"/usr/share/doc/{package}/copyright").read_text(encoding="utf-8")
    if package.startswith("libboost"):
        # Thousands of per-file stanzas under one licence: quote the licence once.
        start = text.index("\nLicense: BSL-1.0\n Boost Software License")
        end = text.find("\n\n", start + 1)
        return text[start + 1 : end if end != -1 else None]
    return text.rstrip("\n")


def main() -> int:
    out = ["# Open-source components", "",
           "Marlune Download Manager links the libraries below. Each is used under its own",
           "licence, quoted from the copyright file of the Debian package it is built with.", ""]
    for name, package, use in LIBRARIES:
        out.append(f"- {name} ({package}): {use}")
    for name, package, _ in LIBRARIES:
        out += ["", f"## {name}", "", f"Debian package `{package}`.", "", "```", licence_text(package), "```"]
    sys.stdout.write("\n".join(out) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
