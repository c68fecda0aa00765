# Writes one ZIP archive per case into the folder given as the first argument,
# each made by Python's zipfile the way its name says. The differential test
# (archives/zip_oracle_test.cpp) reads them against libzip; fuzz/run takes
# them (with --small) as seeds of the ZIP fuzz target.
import io, os, sys, warnings, zipfile
out = sys.argv[1]
small = "--small" in sys.argv[2:]  # leave out the archive of 66,000 entries
warnings.simplefilter("ignore")  # zipfile warns about the duplicate on purpose

def make(name, fill, fp=None, **kw):
    path = os.path.join(out, name + ".zip")
    if fp is None:
        with zipfile.ZipFile(path, "w", **kw) as z:
            fill(z)
    else:
        with open(path, "wb") as f, zipfile.ZipFile(fp(f), "w", **kw) as z:
            fill(z)

def info(name, system, attributes):
    i = zipfile.ZipInfo(name)
    i.create_system = system
    i.external_attr = attributes
    return i

def methods(z):
    z.comment = b"the archive's comment"
    z.writestr("stored.txt", b"plain bytes " * 40, compress_type=zipfile.ZIP_STORED)
    z.writestr("scripts/main.lua", b"print('deflated')\n" * 300, compress_type=zipfile.ZIP_DEFLATED)
    z.writestr("empty.bin", b"")
    i = zipfile.ZipInfo("commented.txt")
    i.comment = b"an entry's comment"
    z.writestr(i, b"c")
    z.writestr("\u00fcn\u00efc\u00f6d\u00e9/\u540d\u524d.txt", "\u00e9t\u00e9".encode(), compress_type=zipfile.ZIP_DEFLATED)

def directories(z):
    z.writestr("plain/", b"")
    z.writestr(info("assets", 3, 0o40755 << 16), b"")
    z.writestr(info("dosdir", 0, 0x10), b"")
    z.writestr(info("assets/file.lua", 3, 0o100644 << 16), b"return 1")
    z.writestr(info("unix-mode-from-dos", 0, 0o40755 << 16), b"a file: only Unix archives carry modes")

def duplicates(z):
    z.writestr("dup.txt", b"first")
    z.writestr("other.txt", b"other")
    z.writestr("dup.txt", b"second")

class Unseekable:  # so zipfile writes data descriptors after each entry
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()

def descriptors(z):
    z.writestr("a.txt", b"descriptor " * 100, compress_type=zipfile.ZIP_DEFLATED)
    z.writestr("b.txt", b"stored with a descriptor", compress_type=zipfile.ZIP_STORED)

def zip64_local(z):
    for name, data in (("forced.txt", b"zip64 " * 50), ("second.bin", bytes(range(256)))):
        with z.open(name, "w", force_zip64=True) as w:
            w.write(data)

def slices(z):  # entries past the readers' 256 KiB slices, the whole under 1 MiB
    import random
    r = random.Random(1)
    z.writestr("noise.bin", bytes(r.getrandbits(8) for _ in range(300000)), compress_type=zipfile.ZIP_STORED)
    words = [b"local", b"function", b"return", b"end", b"then", b"if", b"self"]
    text = b" ".join(r.choice(words) + b"%d" % r.randrange(1000) for _ in range(120000))
    z.writestr("words.lua", text, compress_type=zipfile.ZIP_DEFLATED)

def many(z):  # past 65,535 entries: ZIP64 end record and locator
    for i in range(66000):
        z.writestr("d%d/f%d" % (i % 50, i), b"%d" % i, compress_type=zipfile.ZIP_STORED)

make("methods", methods, compression=zipfile.ZIP_DEFLATED)
make("directories", directories)
make("duplicates", duplicates)
make("descriptors", descriptors, fp=Unseekable, compression=zipfile.ZIP_DEFLATED)
make("zip64-local", zip64_local, compression=zipfile.ZIP_DEFLATED)
make("slices", slices)
if not small:
    make("zip64-many", many)
