#!/usr/bin/env python3
# Times the import's ways over a grid of table sizes x row counts x links with
# bench_importacao, and prints a Markdown table of how far the automatic choice of way
# falls from the best forced one (its regret). Python 3, standard library only.
"""Runs bench_importacao over a grid and prints a Markdown table of the ways it times.

For each cell (records x rows x link) the benchmark runs once per forced way (planned
over the table's picture, planned from the index files, row by row) and once letting
the import choose, each a first run on a fresh copy of the table (--repetida adds the
re-runs). The table shows each way's time, the way the automatic choice took, its time,
calls to the table's files a row, MB read / written, its longest record lock, and its
regret: automatic time / best forced time. Below it come the worst regret and the
grid's geometric-mean regret.

Time limits: every run gets --limite-s (default 120 s). The two planned ways run first;
row by row and the automatic choice then get at most max(--piso-s, --fator x the cell's
best planned time) (defaults 5 s and 5x): past that row by row cannot be the best way,
so stopping it hides nothing but its exact time, and an automatic choice stopped there
has a regret of at least --fator. A way stopped by its limit shows as "> S s"; a regret
computed from one shows as "> R" (or "< R"), and the summary counts it at that bound.

Exits non-zero when a bench run fails (its own exit status, or output it cannot read).
"""
import argparse
import math
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

# The forced ways: the bench's --modo value, the column's title, and how the bench's
# "caminho:" line names it.
WAYS = [
    ("plano", "Planned", "planejado"),
    ("indices", "By indices", "planejado pelos indices"),
    ("linha", "Row by row", "linha a linha"),
]
SHORT = {path: title.lower() for _, title, path in WAYS}

RUN_LINE = re.compile(r"^(primeira|repetida|preparo)\s+([0-9.]+) s ")
CALLS = re.compile(r"tabela: (\S+) chamadas/linha")
BYTES = re.compile(r"bytes dos arquivos da tabela: ([0-9.]+) MB lidos, ([0-9.]+) MB gravados")
LOCK = re.compile(r"trava de registro mais longa ([0-9.]+) ms")
PATH = re.compile(r"caminho: (planejado pelos indices|planejado|linha a linha) \(")
STOPPED = re.compile(r"PARADO \((\w+)\)")


class BenchFailed(Exception):
    pass


def parse_list(text, convert):
    return [convert(v.strip()) for v in text.split(",") if v.strip()]


def parse_rows(v):
    return None if v in ("all", "todas") else int(v.replace("_", ""))


def parse_link(v):
    """'local', 'A' (microseconds a call) or 'A:M' (and megabits a second)."""
    if v == "local":
        return (0.0, 0.0)
    delay, _, mbps = v.partition(":")
    return (float(delay), float(mbps) if mbps else 0.0)


def link_name(link):
    delay, mbps = link
    if delay == 0 and mbps == 0:
        return "local"
    text = f"{delay:g} µs"
    return text + (f", {mbps:g} Mb/s" if mbps else "")


def run_bench(args, records, rows, link, way, run, limit):
    """One bench process: one way (None: automatic) and one run; returns what it reported."""
    delay, mbps = link
    cmd = [args.bench, "--registros", str(records), "--linhas", str(rows), "--dados", args.dados,
           "--so", run]
    if delay or mbps:
        cmd += ["--atraso-us", f"{delay:g}", "--mbps", f"{mbps:g}"]
    if way:
        cmd += ["--modo", way]
    if limit:
        cmd += ["--limite-s", f"{limit:g}"]
    print("+ " + " ".join(cmd), file=sys.stderr, flush=True)
    p = subprocess.run(cmd, capture_output=True, text=True)
    if p.returncode != 0:
        raise BenchFailed(f"exit status {p.returncode}:\n{p.stdout}{p.stderr}")
    # The block of lines that belongs to the run asked for (a re-run's is after its
    # preparation's).
    block, inside = [], False
    for line in p.stdout.splitlines():
        m = RUN_LINE.match(line)
        if m:
            inside = m.group(1) == run
            if inside:
                block = [line]
            continue
        if inside:
            block.append(line)
    text = "\n".join(block)
    found = {name: rx.search(text) for name, rx in
             (("calls", CALLS), ("bytes", BYTES), ("lock", LOCK), ("path", PATH))}
    missing = [name for name, m in found.items() if not m]
    if not block or missing:
        raise BenchFailed(f"no {', '.join(missing) or 'run line'} for the {run} run in:\n"
                          f"{p.stdout}{p.stderr}")
    stopped = STOPPED.search(text)
    r = {
        "time": float(RUN_LINE.match(block[0]).group(2)),
        "stopped": bool(stopped),
        "limit": limit,
        "calls": float(found["calls"].group(1)),
        "read": float(found["bytes"].group(1)),
        "written": float(found["bytes"].group(2)),
        "lock": float(found["lock"].group(1)),
        "path": SHORT[found["path"].group(1)],
    }
    print(f"  {r['path']}: {fmt_time(r)}", file=sys.stderr, flush=True)
    return r


def fmt_time(r):
    if r is None:
        return "–"
    if r["stopped"]:
        return f"> {r['limit']:g} s"
    return f"{r['time']:.2f} s"


def regret(auto, forced):
    """(value, bound): bound '' exact, '>' at least, '<' at most; None when unknown."""
    done = [r["time"] for r in forced if not r["stopped"]]
    if done and min(done) == 0:
        return None  # under the bench's 10 ms resolution
    if done:
        return (auto["time"] / min(done), ">" if auto["stopped"] else "")
    if auto["stopped"]:
        return None  # both sides only bounded from below
    # Every forced way stopped: the best took at least the smallest limit.
    return (auto["time"] / min(r["limit"] for r in forced), "<")


def cell(args, records, rows, link, run):
    limit = args.limite_s
    results = {}
    for way, _, _ in WAYS[:2]:
        results[way] = run_bench(args, records, rows, link, way, run, limit)
    planned = [r["time"] for r in results.values() if not r["stopped"]]
    short = limit
    if planned:
        short = max(args.piso_s, args.fator * min(planned))
        short = min(short, limit) if limit else short
    results["linha"] = run_bench(args, records, rows, link, "linha", run, short)
    auto = run_bench(args, records, rows, link, None, run, short)
    return results, auto


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--registros", default="20000,200000",
                    help="table sizes in records, comma-separated (default: %(default)s)")
    ap.add_argument("--linhas", default="300,3000,30000,all",
                    help="row counts, comma-separated; all = as many rows as records "
                         "(default: %(default)s)")
    ap.add_argument("--enlaces", default="local,200:100,2000:20",
                    help="links, comma-separated: local, or DELAY_US[:MBPS] "
                         "(default: %(default)s)")
    ap.add_argument("--bench", default=str(ROOT / "build/bench/importacao/bench_importacao"),
                    help="the benchmark's binary (default: %(default)s)")
    ap.add_argument("--dados", default="bench-importacao-dados",
                    help="where the bench keeps its generated data between runs "
                         "(default: %(default)s)")
    ap.add_argument("--limite-s", type=float, default=120,
                    help="time limit of every run, 0 for none (default: %(default)s)")
    ap.add_argument("--fator", type=float, default=5,
                    help="row by row and the automatic choice stop at this many times the "
                         "best planned time... (default: %(default)s)")
    ap.add_argument("--piso-s", type=float, default=5,
                    help="...but never before this many seconds (default: %(default)s)")
    ap.add_argument("--repetida", action="store_true",
                    help="also time the re-runs (a table already up to date)")
    args = ap.parse_args()
    try:
        sizes = parse_list(args.registros, lambda v: int(v.replace("_", "")))
        row_counts = parse_list(args.linhas, parse_rows)
        links = parse_list(args.enlaces, parse_link)
    except ValueError as e:
        ap.error(str(e))
    runs = ["primeira", "repetida"] if args.repetida else ["primeira"]

    header = ["Records", "Rows", "Link"] + (["Run"] if args.repetida else [])
    header += [title for _, title, _ in WAYS]
    header += ["Automatic: way", "time", "calls/row", "MB read / written", "longest lock",
               "regret"]
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    regrets = []  # (value, bound, cell name)
    failed = None
    try:
        for records in sizes:
            seen = set()
            for rows in row_counts:
                n = records if rows is None else rows
                if n in seen:
                    continue
                seen.add(n)
                rows_name = f"{n:,}" + (" (all)" if rows is None or n == records else "")
                for link in links:
                    for run in runs:
                        forced, auto = cell(args, records, n, link, run)
                        rg = regret(auto, list(forced.values()))
                        row = [f"{records:,}", rows_name, link_name(link)]
                        row += [{"primeira": "first", "repetida": "re-run"}[run]] \
                            if args.repetida else []
                        row += [fmt_time(forced[way]) for way, _, _ in WAYS]
                        row += [auto["path"], fmt_time(auto), f"{auto['calls']:.3g}",
                                f"{auto['read']:.1f} / {auto['written']:.1f}",
                                f"{auto['lock']:.1f} ms",
                                "?" if rg is None else f"{rg[1] + ' ' if rg[1] else ''}{rg[0]:.2f}"]
                        lines.append("| " + " | ".join(row) + " |")
                        if rg:
                            name = ", ".join(row[:4 if args.repetida else 3])
                            regrets.append((rg[0], rg[1], name))
    except BenchFailed as e:
        failed = e
    except KeyboardInterrupt:
        failed = BenchFailed("interrupted")

    print("\n".join(lines))
    print()
    if regrets:
        worst = max(regrets, key=lambda r: r[0])
        gm = math.exp(sum(math.log(r[0]) for r in regrets) / len(regrets))
        bounded = sum(1 for r in regrets if r[1])
        print(f"Worst regret: {worst[1] + ' ' if worst[1] else ''}{worst[0]:.2f} ({worst[2]}); "
              f"geometric mean over {len(regrets)} cells: {gm:.2f}"
              + (f" ({bounded} of them at a bound)" if bounded else "") + ".")
    limit = f"{args.limite_s:g} s" if args.limite_s else "no limit"
    print(f"Limits: every run {limit}; row by row and the automatic choice "
          f"max({args.piso_s:g} s, {args.fator:g} × the best planned time).")
    if failed:
        print(f"bench_importacao failed: {failed}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
