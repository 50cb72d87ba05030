"""Kelvane: power-system network data for Python."""

from kelvane._kelvane import __version__  # noqa: F401
