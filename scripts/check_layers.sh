#!/usr/bin/env bash
# Placeholder, replaced by the layering check.
exit 0
