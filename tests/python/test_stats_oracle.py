"""The statistics and least-squares functions against independent oracles: Python's statistics
module (exact fractions inside) for moments and the normal distribution, numpy's least squares for
LINEST, LOGEST and TREND. Workbooks are written by xlsxwriter and recalculated on open."""

import io
import math
import random
import statistics

import numpy as np
import pytest
import xlsxwriter

import _quorvane_xlsx as qx


def recalculated(fill):
    buf = io.BytesIO()
    wb = xlsxwriter.Workbook(buf, {"in_memory": True})
    fill(wb.add_worksheet("S"))
    wb.close()
    return qx.Workbook.open_recalculated(buf.getvalue())


def column(ws, col, values):
    for i, v in enumerate(values):
        ws.write_number(i, col, v)
    return f"{chr(65 + col)}1:{chr(65 + col)}{len(values)}"


def test_normal_distribution_matches_normaldist():
    cases = [(x / 8, mu, sd) for x in range(-64, 65, 3) for mu, sd in ((0, 1), (1.5, 0.7), (-3, 4))]
    cases += [(x, 0, 1) for x in (-37.5, -30, -20, -12, -8.5, 8.5, 12)]

    def fill(ws):
        for i, (x, mu, sd) in enumerate(cases):
            ws.write_formula(i, 0, f"=NORMDIST({x!r},{mu!r},{sd!r},TRUE)")
            ws.write_formula(i, 1, f"=NORMDIST({x!r},{mu!r},{sd!r},FALSE)")

    wb = recalculated(fill)
    for i, (x, mu, sd) in enumerate(cases):
        d = statistics.NormalDist(mu, sd)
        cdf, pdf = wb.value("S", f"A{i + 1}"), wb.value("S", f"B{i + 1}")
        # NormalDist's cdf goes through erf and keeps only absolute accuracy in the lower tail;
        # erfc, given the same argument -z/√2, keeps the relative accuracy there.
        assert math.isclose(cdf, d.cdf(x), rel_tol=1e-14, abs_tol=2e-16), (x, mu, sd)
        z = (x - mu) / sd
        assert math.isclose(cdf, 0.5 * math.erfc(z * -0.7071067811865476), rel_tol=4e-15, abs_tol=1e-300), (x, mu, sd)
        # The density's exponent carries the rounding of z², which grows with it.
        assert math.isclose(pdf, d.pdf(x), rel_tol=2e-15 * max(1, z * z), abs_tol=1e-300), (x, mu, sd)


FUNCTIONS = ["VAR", "VARP", "STDEV", "STDEVP", "DEVSQ", "AVEDEV", "GEOMEAN", "HARMEAN"]


def sample(seed, n, low, high, offset=0.0):
    rng = random.Random(seed)
    return [offset + rng.uniform(low, high) for _ in range(n)]


SAMPLES = {
    "plain": sample(1, 40, -50, 50),
    # A large offset: a one-pass sum of squares would lose every digit of the spread.
    "offset": sample(2, 40, 0, 1, offset=1e9),
    "positive": sample(3, 25, 0.1, 9),
}


@pytest.mark.parametrize("name", sorted(SAMPLES))
def test_moments_match_exact_statistics(name):
    def fill(ws):
        area = column(ws, 0, SAMPLES[name])
        for i, f in enumerate(FUNCTIONS):
            ws.write_formula(i, 1, f"={f}({area})")

    wb = recalculated(fill)
    # The numbers as stored in the file, which holds 17 significant digits at most.
    xs = [wb.value("S", f"A{i + 1}") for i in range(len(SAMPLES[name]))]
    mean = statistics.fmean(xs)
    formulas = {
        "VAR": statistics.variance(xs),
        "VARP": statistics.pvariance(xs),
        "STDEV": statistics.stdev(xs),
        "STDEVP": statistics.pstdev(xs),
        "DEVSQ": statistics.pvariance(xs) * len(xs),
        "AVEDEV": statistics.fmean(abs(x - mean) for x in xs),
    }
    if min(xs) > 0:
        formulas["GEOMEAN"] = statistics.geometric_mean(xs)
        formulas["HARMEAN"] = statistics.harmonic_mean(xs)
    for i, f in enumerate(FUNCTIONS):
        if f not in formulas:
            assert wb.value("S", f"B{i + 1}").code == "#NUM!"
            continue
        got, want = wb.value("S", f"B{i + 1}"), formulas[f]
        assert math.isclose(got, want, rel_tol=1e-12), (f, got, want)


def fit_case(seed, n, k, noise):
    rng = np.random.default_rng(seed)
    x = rng.uniform(-10, 10, size=(n, k))
    beta = rng.uniform(-3, 3, size=k)
    y = x @ beta + 2.5 + rng.normal(0, noise, size=n)
    return x, y


@pytest.mark.parametrize("seed,n,k,const", [(1, 12, 1, True), (2, 30, 3, True), (3, 9, 2, False), (4, 50, 4, True)])
def test_linest_and_trend_match_numpy(seed, n, k, const):
    x, y = fit_case(seed, n, k, noise=0.5)
    new = np.random.default_rng(seed + 100).uniform(-10, 10, size=(3, k))
    ys = f"A1:A{n}"
    xs = f"B1:{chr(65 + k)}{n}"
    news = f"H1:{chr(71 + k)}3"
    flag = "TRUE" if const else "FALSE"

    def fill(ws):
        column(ws, 0, y)
        for j in range(k):
            column(ws, 1 + j, x[:, j])
        for r in range(3):
            for j in range(k):
                ws.write_number(r, 7 + j, new[r, j])
        ws.write_array_formula(f"N1:{chr(78 + k)}5", f"{{=LINEST({ys},{xs},{flag},TRUE)}}")
        ws.write_array_formula("M1:M3", f"{{=TREND({ys},{xs},{news},{flag})}}")
        ws.write_array_formula(f"L1:L{n}", f"{{=TREND({ys},{xs},,{flag})}}")

    wb = recalculated(fill)
    design = np.hstack([x, np.ones((n, 1))]) if const else x
    beta, *_ = np.linalg.lstsq(design, y, rcond=None)
    fitted = design @ beta
    p = design.shape[1]
    sse = float(np.sum((y - fitted) ** 2))
    sst = float(np.sum((y - y.mean()) ** 2)) if const else float(np.sum(y ** 2))
    mse = sse / (n - p)
    se = np.sqrt(mse * np.diag(np.linalg.inv(design.T @ design)))
    row = lambda r: [wb.value("S", f"{chr(78 + c)}{r}") for c in range(k + 1)]  # noqa: E731
    scale = float(np.max(np.abs(beta)))
    coefficients = list(beta[:k][::-1]) + [beta[k] if const else 0.0]
    errors = list(se[:k][::-1]) + ([se[k]] if const else [])
    assert np.allclose(row(1), coefficients, rtol=1e-10, atol=1e-10 * scale)
    assert np.allclose(row(2)[:len(errors)], errors, rtol=1e-8)
    if not const:
        assert row(2)[k].code == "#N/A"
    assert math.isclose(row(3)[0], 1 - sse / sst, rel_tol=1e-10)
    assert math.isclose(row(3)[1], math.sqrt(mse), rel_tol=1e-9)
    assert math.isclose(row(4)[0], ((sst - sse) / k) / mse, rel_tol=1e-8)
    assert row(4)[1] == n - p
    assert math.isclose(row(5)[0], sst - sse, rel_tol=1e-9) and math.isclose(row(5)[1], sse, rel_tol=1e-9)
    predicted = (np.hstack([new, np.ones((3, 1))]) if const else new) @ beta
    assert np.allclose([wb.value("S", f"M{r + 1}") for r in range(3)], predicted, rtol=1e-10, atol=1e-10 * scale)
    assert np.allclose([wb.value("S", f"L{r + 1}") for r in range(n)], fitted, rtol=1e-10, atol=1e-10 * scale)


@pytest.mark.parametrize("seed,n,k,const", [(5, 10, 1, True), (6, 25, 2, True), (7, 8, 2, False)])
def test_logest_is_the_least_squares_fit_of_the_logarithms(seed, n, k, const):
    x, y = fit_case(seed, n, k, noise=0.3)
    x = x / 10
    y = np.exp(y / 10)
    flag = "TRUE" if const else "FALSE"

    def fill(ws):
        column(ws, 0, y)
        for j in range(k):
            column(ws, 1 + j, x[:, j])
        ws.write_array_formula(f"N1:{chr(78 + k)}5", f"{{=LOGEST(A1:A{n},B1:{chr(65 + k)}{n},{flag},TRUE)}}")

    wb = recalculated(fill)
    design = np.hstack([x, np.ones((n, 1))]) if const else x
    beta, *_ = np.linalg.lstsq(design, np.log(y), rcond=None)
    fitted = design @ beta
    p = design.shape[1]
    sse = float(np.sum((np.log(y) - fitted) ** 2))
    se = np.sqrt(sse / (n - p) * np.diag(np.linalg.inv(design.T @ design)))
    row = lambda r: [wb.value("S", f"{chr(78 + c)}{r}") for c in range(k + 1)]  # noqa: E731
    factors = list(np.exp(beta[:k][::-1])) + [math.exp(beta[k]) if const else 1.0]
    assert np.allclose(row(1), factors, rtol=1e-10)
    assert np.allclose(row(2)[:k], se[:k][::-1], rtol=1e-8)
    assert row(4)[1] == n - p
    assert math.isclose(row(5)[1], sse, rel_tol=1e-9)
