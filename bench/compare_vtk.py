#!/usr/bin/env python3
"""VTK's CPU ray caster against bench_mpr on the same phantom; see compare_vtk.sh."""

import argparse
import math
import re
import statistics
import subprocess
import sys
import time

import numpy as np
import vtkmodules.vtkRenderingOpenGL2  # noqa: F401  (the render window's back end, before any mapper)
import vtkmodules.vtkRenderingVolumeOpenGL2  # noqa: F401
from vtkmodules.util import numpy_support
from vtkmodules.vtkCommonCore import vtkMultiThreader
from vtkmodules.vtkCommonDataModel import vtkImageData, vtkPiecewiseFunction
from vtkmodules.vtkRenderingCore import (vtkColorTransferFunction, vtkRenderer, vtkRenderWindow, vtkVolume,
                                         vtkVolumeProperty)
from vtkmodules.vtkRenderingVolume import vtkFixedPointVolumeRayCastMapper

SIZE, SLICES = 512, 300
SPACING = (0.78, 0.78, 1.25)
ELEVATION, AZIMUTH = 20.0, 30.0  # bench_mpr's view
CENTER, WIDTH = 40.0, 400.0
PICTURE = 512
# The "Bone" preset of volume_renderer.cpp: position in the window, r, g, b, opacity per mm.
BONE = [(0.00, 0.0, 0.0, 0.0, 0.0), (0.60, 0.80, 0.65, 0.45, 0.0), (0.75, 0.92, 0.85, 0.70, 0.35),
        (1.00, 1.00, 0.98, 0.92, 0.95)]


def phantom():
    """bench/mpr_phantom.h's phantom(), indexed [z, y, x], a slice at a time."""
    y, x = np.meshgrid(np.arange(SIZE), np.arange(SIZE), indexing="ij")
    cx, cy = (x - 256) / 200.0, (y - 256) / 150.0
    ring = np.sqrt(cx * cx + cy * cy)
    lung = (cx * cx * 4 + cy * cy * 9 < 1.0) & ((x + y) % 7 == 0)
    spine = (x - 256) ** 2 + (y - 350) ** 2 < 900
    air = cx * cx + cy * cy > 1.0
    out = np.empty((SLICES, SIZE, SIZE), np.int16)
    for z in range(SLICES):
        v = (40 + (x * 7 + y * 13 + z * 3) % 20).astype(np.int16)
        v[lung] = -600
        vx, vy = x - 230 - 10 * math.sin(z / 40.0), y - 250
        v[vx * vx + vy * vy < 144] = 300
        if (z // 12) % 2 == 0:
            v[(ring > 0.85) & (ring < 0.9)] = 600
        v[spine] = 700
        v[air] = -1000
        out[z] = v
    return out


def vtk_times(data, mode, threads, runs):
    image = vtkImageData()
    image.SetDimensions(SIZE, SIZE, SLICES)
    image.SetSpacing(*SPACING)
    image.GetPointData().SetScalars(numpy_support.numpy_to_vtk(data.ravel(), deep=True))

    vtkMultiThreader.SetGlobalDefaultNumberOfThreads(threads)
    mapper = vtkFixedPointVolumeRayCastMapper()
    mapper.SetInputData(image)
    mapper.SetNumberOfThreads(threads)
    mapper.AutoAdjustSampleDistancesOff()
    mapper.SetSampleDistance(min(SPACING))
    mapper.SetImageSampleDistance(1.0)
    low = CENTER - WIDTH / 2
    prop = vtkVolumeProperty()
    prop.SetInterpolationTypeToLinear()
    colour, opacity = vtkColorTransferFunction(), vtkPiecewiseFunction()
    if mode == "mip":
        mapper.SetBlendModeToMaximumIntensity()
        colour.AddRGBPoint(low, 0, 0, 0)
        colour.AddRGBPoint(low + WIDTH, 1, 1, 1)
        opacity.AddPoint(low, 1.0)
        opacity.AddPoint(low + WIDTH, 1.0)
    else:
        mapper.SetBlendModeToComposite()
        for at, r, g, b, a in BONE:
            colour.AddRGBPoint(low + at * WIDTH, r, g, b)
            opacity.AddPoint(low + at * WIDTH, a)
        prop.SetScalarOpacityUnitDistance(1.0)
        prop.ShadeOn()
        prop.SetAmbient(0.3)
        prop.SetDiffuse(0.7)
        prop.SetSpecular(0.0)
    prop.SetColor(colour)
    prop.SetScalarOpacity(opacity)
    volume = vtkVolume()
    volume.SetMapper(mapper)
    volume.SetProperty(prop)

    renderer = vtkRenderer()
    renderer.AddVolume(volume)
    window = vtkRenderWindow()
    window.SetOffScreenRendering(1)
    window.SetSize(PICTURE, PICTURE)
    window.AddRenderer(renderer)
    # Parallel rays from bench_mpr's view, the picture across the volume's diagonal.
    el, az = math.radians(ELEVATION), math.radians(AZIMUTH)
    eye = (-math.sin(az) * math.cos(el), math.cos(az) * math.cos(el), math.sin(el))
    up = (math.sin(az) * math.sin(el), -math.cos(az) * math.sin(el), math.cos(el))
    extent = math.sqrt(sum((n * s) ** 2 for n, s in zip((SIZE, SIZE, SLICES), SPACING)))
    centre = [(n - 1) / 2 * s for n, s in zip((SIZE, SIZE, SLICES), SPACING)]
    camera = renderer.GetActiveCamera()
    camera.ParallelProjectionOn()
    camera.SetFocalPoint(*centre)
    camera.SetPosition(*[c + e * extent for c, e in zip(centre, eye)])
    camera.SetViewUp(*up)
    camera.SetParallelScale(extent / 2)
    renderer.ResetCameraClippingRange()

    window.Render()  # the first builds the mapper's tables
    times = []
    for _ in range(runs):
        camera.Modified()
        t = time.perf_counter()
        window.Render()
        times.append((time.perf_counter() - t) * 1000)
    return statistics.median(times)


def ours(bench):
    out = subprocess.run([bench], capture_output=True, text=True, check=True).stdout
    figures = {}
    for label, key in (("renderMip", "mip final"), ("renderMip quick", "mip quick"),
                       ("renderVolume Bone final", "vr final"), ("renderVolume Bone preview", "vr preview")):
        m = re.search(r"^" + re.escape(label) + r": ([0-9.]+) ms", out, re.M)
        figures[key] = float(m.group(1)) if m else float("nan")
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bench", required=True)
    parser.add_argument("--threads", type=int, required=True)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    mine = ours(args.bench)
    data = phantom()
    vtk_mip = vtk_times(data, "mip", args.threads, args.runs)
    vtk_vr = vtk_times(data, "bone", args.threads, args.runs)
    print(f"VTK {args.threads} threads: MIP {vtk_mip:.0f} ms, Bone {vtk_vr:.0f} ms (medians of {args.runs})")
    print(f"ours: MIP {mine['mip final']:.0f} ms (x{mine['mip final'] / vtk_mip:.2f} of VTK), "
          f"quick {mine['mip quick']:.1f} ms (x{mine['mip quick'] / mine['mip final']:.2f} of final); "
          f"Bone {mine['vr final']:.0f} ms (x{mine['vr final'] / vtk_vr:.2f} of VTK), "
          f"preview {mine['vr preview']:.1f} ms (x{mine['vr preview'] / mine['vr final']:.2f} of final)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
