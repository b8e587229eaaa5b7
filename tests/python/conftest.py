"""Session-wide fixtures: the corpus written as fresh packages, started as soon as the tests that
need it are collected so that LibreOffice's reading of it runs beside the other tests."""

import pathlib

import pytest

import write_oracles

CORPUS = pathlib.Path(__file__).resolve().parents[2] / ".." / "shared" / "corpus" / "excel"

_fresh = None


def _fresh_corpus():
    global _fresh
    if _fresh is None:
        _fresh = write_oracles.FreshCorpus(CORPUS.resolve())
    return _fresh


def pytest_collection_modifyitems(config, items):
    if any("fresh_corpus" in getattr(item, "fixturenames", ()) for item in items):
        _fresh_corpus()


@pytest.fixture(scope="session")
def fresh_corpus():
    corpus = _fresh_corpus()
    yield corpus
    corpus.remove()
