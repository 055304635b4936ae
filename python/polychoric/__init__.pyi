import os
from typing import Any, Callable, Optional, Sequence, Union

class Result:
    names: list[str]
    mean: Any
    median: Any
    pairs: Any
    thresholds: Any
    draws: Any
    smoothed: Any
    warnings: list[str]
    n: Any
    sd: Any
    n_obs: int
    labels: dict[str, dict[int, str]]
    def summary(self, rows: Optional[int] = ...) -> Any: ...
    def _repr_html_(self) -> str: ...

def estimate(
    data: Any,
    *,
    names: Optional[Sequence[str]] = ...,
    jobs: Optional[int] = ...,
    seed: Optional[int] = ...,
    exact: bool = ...,
    progress: Union[None, bool, Callable[[int, int], Any]] = ...,
    columns: Optional[Sequence[Any]] = ...,
    drop: Optional[Sequence[Any]] = ...,
    missing: Union[None, int, Sequence[int]] = ...,
    draws: Union[bool, str, os.PathLike[str]] = ...,
) -> Result: ...

class PolychoricWarning(UserWarning): ...

__version__: str
