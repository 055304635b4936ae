from typing import Any, Callable, Optional, Sequence

class Result:
    names: list[str]
    mean: Any
    median: Any
    pairs: Any
    thresholds: dict[str, list[float]]
    draws: Any
    smoothed: Any
    warnings: list[str]

def estimate(
    data: Any,
    *,
    names: Optional[Sequence[str]] = ...,
    jobs: Optional[int] = ...,
    seed: Optional[int] = ...,
    exact: bool = ...,
    progress: Optional[Callable[[int, int], Any]] = ...,
    columns: Optional[Sequence[Any]] = ...,
    drop: Optional[Sequence[Any]] = ...,
) -> Result: ...
