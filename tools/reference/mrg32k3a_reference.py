#!/usr/bin/env python3
"""Independent reference for the generator tests: MRG32k3a stepped with
Python's unbounded integers, and its jump-ahead as an exact matrix power
(pow of the one-step matrix by repeated squaring with big integers, no
split multiplication). Run once; values pasted into tests/random/*.cpp."""
m1, m2 = 4294967087, 4294944443

def step(s1, s2):
    # s = (newest, middle, oldest)
    n1 = (1403580 * s1[1] - 810728 * s1[2]) % m1
    n2 = (527612 * s2[0] - 1370589 * s2[2]) % m2
    s1 = (n1, s1[0], s1[1]); s2 = (n2, s2[0], s2[1])
    d = (n1 - n2) % m1
    return s1, s2, d

def matmul(A, B, m):
    return [[sum(A[i][k] * B[k][c] for k in range(3)) % m for c in range(3)] for i in range(3)]

def matpow(A, e, m):
    R = [[int(i == j) for j in range(3)] for i in range(3)]
    while e:
        if e & 1: R = matmul(R, A, m)
        A = matmul(A, A, m); e >>= 1
    return R

A1 = [[0, 1, 0], [1403580, 0, 1], [m1 - 810728, 0, 0]]
A2 = [[527612, 1, 0], [0, 0, 1], [m2 - 1370589, 0, 0]]

def jump(s1, s2, e):
    P1, P2 = matpow(A1, e, m1), matpow(A2, e, m2)
    v1 = tuple(sum(s1[k] * P1[k][c] for k in range(3)) % m1 for c in range(3))
    v2 = tuple(sum(s2[k] * P2[k][c] for k in range(3)) % m2 for c in range(3))
    return v1, v2

s1, s2 = (3, 2, 1), (6, 5, 4)
print("first d values:")
a, b = s1, s2
for _ in range(5):
    a, b, d = step(a, b)
    print(d)
for n in range(1, 5):
    v1, v2 = jump(s1, s2, n * 2**100)
    print(f"after {n} x 2^100:", v1, v2)
