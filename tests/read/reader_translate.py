"""Reads lines "formula<TAB>origin<TAB>destination" and prints openpyxl's translation of each
(without the leading "="), one a line: the oracle of shared_formula_test.cpp."""
import sys

from openpyxl.formula.translate import Translator

for line in sys.stdin.read().splitlines():
    text, origin, dest = line.split("\t")
    print(Translator("=" + text, origin=origin).translate_formula(dest)[1:])
