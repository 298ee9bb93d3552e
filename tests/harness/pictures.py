"""Pictures read back from the screen, and the colours of the viewer's scene in them."""

from collections import deque

import numpy
from PIL import Image

BACKGROUND = (50, 50, 100)
RED = (255, 0, 0)
GREEN = (0, 255, 0)
BLUE = (0, 0, 255)
POINT = (153, 153, 153)  # the black points under the light, see the GL state of the view


class Picture:
    """Pixels read back from the screen: an (height, width, 3) array of RGB, addressed
    (x, y) from the top-left corner."""

    def __init__(self, array):
        self.array = array
        self.height, self.width = array.shape[:2]

    @classmethod
    def from_bgrx(cls, raw, width, height, stride):
        """From an X image of 32 bits per pixel, blue first."""
        rows = numpy.frombuffer(raw, numpy.uint8).reshape(height, stride // 4, 4)
        return cls(numpy.ascontiguousarray(rows[:, :width, 2::-1]))

    def pixel(self, x, y):
        return tuple(int(c) for c in self.array[y, x])

    def mask(self, colour):
        """Where the picture has that colour, as a boolean (height, width) array."""
        return numpy.all(self.array == numpy.array(colour, numpy.uint8), axis=2)

    def count(self, colour):
        return int(numpy.count_nonzero(self.mask(colour)))

    def colours(self):
        packed = self.array.astype(numpy.uint32)
        packed = (packed[..., 0] << 16) | (packed[..., 1] << 8) | packed[..., 2]
        return {(int(v) >> 16, (int(v) >> 8) & 255, int(v) & 255) for v in numpy.unique(packed)}

    def bounding_box(self, colour):
        """(left, top, right, bottom), inclusive, of the pixels of that colour, or None."""
        ys, xs = numpy.nonzero(self.mask(colour))
        if not len(xs):
            return None
        return (int(xs.min()), int(ys.min()), int(xs.max()), int(ys.max()))

    def blobs(self, colour):
        """Centroids (x, y) of the 4-connected groups of pixels of that colour, sorted."""
        return blobs(self.mask(colour))

    def differing_from_moved(self, other, dx, dy, margin=0):
        """How many pixels of this picture differ from other's pixel (dx, dy) away, over
        the part both cover, less margin on every side."""
        top, bottom = margin + max(0, -dy), self.height - margin - max(0, dy)
        left, right = margin + max(0, -dx), self.width - margin - max(0, dx)
        mine = self.array[top:bottom, left:right]
        theirs = other.array[top + dy:bottom + dy, left + dx:right + dx]
        return int(numpy.count_nonzero(numpy.any(mine != theirs, axis=2)))

    def same_as(self, other):
        return self.array.shape == other.array.shape and numpy.array_equal(self.array, other.array)

    def save(self, path):
        Image.fromarray(self.array).save(path)


def blobs(mask):
    """Centroids (x, y) of the 4-connected groups of True in a boolean array, sorted."""
    remaining = {(int(x), int(y)) for y, x in numpy.argwhere(mask)}
    centroids = []
    while remaining:
        queue = deque([remaining.pop()])
        sx = sy = count = 0
        while queue:
            x, y = queue.popleft()
            sx, sy, count = sx + x, sy + y, count + 1
            for neighbour in ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)):
                if neighbour in remaining:
                    remaining.remove(neighbour)
                    queue.append(neighbour)
        centroids.append((sx / count, sy / count))
    return sorted(centroids)


def shifted_equal(before, after, dx, dy, margin=3, tolerance=16):
    """Whether after is before moved by (dx, dy), but for a handful of edge pixels."""
    return before.differing_from_moved(after, dx, dy, margin) <= tolerance


def lattice_span(picture):
    """Distance in pixels between the outermost columns of lattice points."""
    columns = [x for x, _ in picture.blobs(POINT)]
    return max(columns) - min(columns)
