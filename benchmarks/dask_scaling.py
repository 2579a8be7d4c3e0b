"""PageRank on a local Dask cluster (quavel_dask) against single-machine quavel on the same graph:
time per step and bytes exchanged per step, against the number of workers.

    python3 benchmarks/dask_scaling.py                       # 10^6 nodes, 1, 2 and 4 workers
    python3 benchmarks/dask_scaling.py --nodes 1e5 --workers 1 2
    python3 benchmarks/dask_scaling.py --smoke               # tiny, for CI

Each worker is a process with one thread and quavel's pool at one thread; the graph is cut
into two blocks per worker. Per step: the wall time of a step at tolerance 0 (the mean over
--steps), the mean time of a block's task on its worker and the busiest worker's task time
per step (Dask's task stream), the bytes the workers received from each other (their transfer
logs) and the bytes they need from each other (8 per entry of x that a worker's blocks read
from another worker's, counted once per worker). quavel's rows: the same graph in one process at 1 and at W
threads. Every run checks that the ranking to 1e-10 matches quavel's (the L1 distance).
"""

from __future__ import annotations

import os

for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_var] = "1"

import argparse  # noqa: E402
import time  # noqa: E402

import graphs  # noqa: E402
import numpy as np  # noqa: E402

import quavel  # noqa: E402
import quavel_dask  # noqa: E402


def quavel_step(A, threads: int, steps: int) -> tuple[float, np.ndarray]:
    quavel.set_num_threads(threads)
    g = quavel.Graph(A)
    g.rank()  # builds the ranking cache and gives the reference
    reference = g.PageRank.copy()
    begin = time.perf_counter()
    g.rank(tolerance=0, max_iter=steps)
    return (time.perf_counter() - begin) / steps, reference


def received(client, since: float) -> int:
    def total(dask_worker, since=since):
        return sum(t["total"] for t in dask_worker.transfer_incoming_log if t["start"] >= since)

    return sum(client.run(total).values())


def dask_step(A, workers: int, steps: int, reference: np.ndarray) -> dict:
    from distributed import Client, LocalCluster, get_task_stream

    with (
        LocalCluster(
            n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None
        ) as cluster,
        Client(cluster) as client,
    ):
        client.run(quavel.set_num_threads, 1)
        begin = time.perf_counter()
        dg = quavel_dask.from_graph(A, partitions=2 * workers, client=client)
        dg.rank(tolerance=0, max_iter=1)  # lays out the blocks of rows
        build = time.perf_counter() - begin
        exact = dg.rank(gather=True)
        distance = float(np.abs(exact - reference).sum())
        converged_in = dg.iterations["Page"]
        since = time.time()
        with get_task_stream(client) as stream:
            begin = time.perf_counter()
            dg.rank(tolerance=0, max_iter=steps)
            per_step = (time.perf_counter() - begin) / steps
        products = [
            (t["worker"], sum(s["stop"] - s["start"] for s in t["startstops"] if s["action"] == "compute"))
            for t in stream.data
            if t["key"].startswith("_step")
        ]
        busy = {}
        for worker, seconds in products:
            busy[worker] = busy.get(worker, 0.0) + seconds
        figures = dg.traffic()
        return {
            "workers": workers,
            "blocks": dg.blocks,
            "step": per_step,
            "task": float(np.mean([seconds for _, seconds in products])),
            "busy": max(busy.values()) / steps,
            "received": received(client, since) / steps,
            "needed": figures["needed by workers"],
            "moved": figures["moved"],
            "build": build,
            "steps": converged_in,
            "distance": distance,
        }


def main() -> None:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--nodes", type=float, default=1e6)
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4])
    parser.add_argument("--steps", type=int, default=20)
    parser.add_argument("--smoke", action="store_true", help="10^4 nodes, 1 and 2 workers, 3 steps")
    args = parser.parse_args()
    if args.smoke:
        args.nodes, args.workers, args.steps = 1e4, [1, 2], 3
    network = graphs.power_law_graph(int(args.nodes))
    A = network.A
    load = ", ".join(f"{x:.1f}" for x in os.getloadavg())
    print(f"graph {network.name}: {A.shape[0]} nodes, {A.nnz} links; {os.cpu_count()} CPUs, load {load}")
    print()
    print(
        "| engine | workers (threads) | ms per step | × quavel at 1 / W threads | ms per block task "
        "| busiest worker's tasks, ms per step | MB received per step | MB needed per step "
        "| set-up s | steps to 1e-10 | L1 to quavel |"
    )
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    single, reference = quavel_step(A, 1, args.steps)
    dashes = " – |" * 7
    print(f"| quavel | 1 | {1e3 * single:.1f} | 1.0 |{dashes}")
    for workers in args.workers:
        threaded, _ = quavel_step(A, workers, args.steps)
        if workers > 1:
            print(f"| quavel | ({workers}) | {1e3 * threaded:.1f} | {threaded / single:.2f} |{dashes}")
        r = dask_step(A, workers, args.steps, reference)
        print(
            f"| quavel_dask, {r['blocks']} blocks | {workers} | {1e3 * r['step']:.1f} "
            f"| {r['step'] / single:.1f} / {r['step'] / threaded:.1f} | {1e3 * r['task']:.1f} "
            f"| {1e3 * r['busy']:.1f} | {r['received'] / 1e6:.2f} | {r['needed'] / 1e6:.2f} "
            f"| {r['build']:.1f} | {r['steps']} "
            f"| {r['distance']:.1e} |",
            flush=True,
        )


if __name__ == "__main__":
    main()
