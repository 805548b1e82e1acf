# fat_image.py - the few places in a FAT16 volume image that tests change by hand
# to make a damaged player (the root directory, an entry's size), shared by the
# client's and the mount's tests.
import struct


def root_directory(f):
    """The offset and slot count of a FAT16 image's root directory (the image may
    start with a partition table)."""
    f.seek(0)
    sector0 = f.read(512)
    base = 0
    if sector0[0] not in (0xEB, 0xE9):
        base = struct.unpack_from("<I", sector0, 0x1BE + 8)[0] * 512
    f.seek(base)
    boot = f.read(512)
    bps, = struct.unpack_from("<H", boot, 11)
    reserved, = struct.unpack_from("<H", boot, 14)
    nfats = boot[16]
    root_entries, = struct.unpack_from("<H", boot, 17)
    fat_size, = struct.unpack_from("<H", boot, 22)
    return base + (reserved + nfats * fat_size) * bps, root_entries


def set_root_entry_size(image, short11, size):
    """Sets the size field of the root directory's short entry with this name."""
    with open(image, "r+b") as f:
        root, count = root_directory(f)
        f.seek(root)
        slots = f.read(count * 32)
        n = next(i for i in range(count) if slots[i * 32:i * 32 + 11] == short11)
        f.seek(root + n * 32 + 28)
        f.write(struct.pack("<I", size))
