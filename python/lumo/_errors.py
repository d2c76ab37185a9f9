"""The package's exceptions."""


class LumoError(Exception):
    """A call into LumoSDK failed. `call` names the export (e.g. "TAVIX_RegRead"); the library's
    own reason is in its trace log (TvDbgCfg.ini beside the Python executable, or the
    per-user registry)."""

    def __init__(self, call, detail=""):
        self.call = call
        self.detail = detail
        super().__init__(f"{call} failed" + (f" ({detail})" if detail else ""))


class VerifyError(LumoError):
    """A ROM write was accepted but the ROM does not read back as written."""

    def __init__(self, index, address, wrote, read):
        self.address = address
        self.wrote = wrote
        self.read = read
        super().__init__("TAVIX_ExtRomWrite",
                         f"camera {index}: verify failed at 0x{address:04X}, wrote 0x{wrote:02X}, read 0x{read:02X}")


class SignatureError(LumoError):
    """An image is not approved: its minisign signature is missing, damaged, of an unknown key,
    or does not match. `reason` says which, in words."""

    def __init__(self, path, reason):
        self.path = path
        self.reason = reason
        super().__init__("TAVIX_VerifyBinSignature", f"{path}: {reason}")
