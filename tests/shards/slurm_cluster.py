"""A one-node Slurm cluster of a test's own: munged with a key made here on a socket of its
own, slurmctld and slurmd with a slurm.conf written here, their ports, spool, state and
logs under one directory, listening on the loopback address only. Every daemon runs in
the foreground as a child of the test, ends with it (PR_SET_PDEATHSIG) and is stopped by
its pid in stop(), which also cancels what is left of the jobs."""
import ctypes
import os
import shutil
import signal
import socket
import subprocess
import time

DAEMONS = ("munged", "slurmctld", "slurmd")
COMMANDS = ("sbatch", "srun", "salloc", "scancel", "scontrol", "squeue", "sinfo")
PR_SET_PDEATHSIG = 1


def missing():
    """Why this machine cannot run the cluster, or None."""
    if os.geteuid() != 0:
        return "needs root (slurmd runs each job as its user)"
    search = os.environ.get("PATH", "") + os.pathsep + "/usr/sbin:/sbin"
    for name in DAEMONS + COMMANDS:
        if not shutil.which(name, path=search):
            return f"{name} is not installed (Debian packages slurm-wlm and munge)"
    return None


def free_ports(count):
    """Ports of the loopback address that nothing listens on now."""
    held, ports = [], []
    for _ in range(count):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        held.append(s)
        ports.append(s.getsockname()[1])
    for s in held:
        s.close()
    return ports


def end_with_the_test():
    """In a daemon's process: SIGTERM when the test's process ends, however it ends."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class SlurmCluster:
    def __init__(self, folder):
        self.folder = folder
        self.daemons = []          # (name, process) in the order started
        self.host = socket.gethostname().split(".")[0]
        self.conf = os.path.join(folder, "slurm.conf")
        search = os.environ.get("PATH", "") + os.pathsep + "/usr/sbin:/sbin"
        self.paths = {name: shutil.which(name, path=search) for name in DAEMONS + COMMANDS}
        # The commands find the cluster by SLURM_CONF; nothing of a Slurm job around the
        # test leaks in.
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("SLURM_", "SALLOC_", "SBATCH_", "SRUN_"))}
        self.env["SLURM_CONF"] = self.conf
        self.cpus = max(2, os.cpu_count() or 1)
        with open("/proc/meminfo") as f:
            total_kib = int(next(line for line in f if line.startswith("MemTotal:")).split()[1])
        self.memory_mib = total_kib // 1024 * 3 // 4

    def path(self, name):
        return os.path.join(self.folder, name)

    def start(self):
        for name in ("munge", "state", "spool"):
            os.mkdir(self.path(name), 0o700)
        os.chmod(self.path("munge"), 0o711)  # the socket is reached through it
        key = self.path("munge/munge.key")
        with open(os.open(key, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "wb") as f:
            f.write(os.urandom(1024))
        socket_path = self.path("munge/munge.socket")
        self.launch("munged", ["--foreground", "--force", f"--socket={socket_path}", f"--key-file={key}",
                               f"--log-file={self.path('munge/munged.log')}",
                               f"--pid-file={self.path('munge/munged.pid')}",
                               f"--seed-file={self.path('munge/munged.seed')}"])
        self.wait_for(lambda: os.path.exists(socket_path), "munged's socket")
        controller_port, node_port = free_ports(2)
        with open(self.conf, "w") as f:
            f.write(f"""# A one-node cluster of the shard runner's tests; everything under {self.folder}.
ClusterName=quorvicktest
SlurmctldHost={self.host}(127.0.0.1)
SlurmctldPort={controller_port}
SlurmdPort={node_port}
CommunicationParameters=NoCtldInAddrAny,NoInAddrAny
AuthType=auth/munge
AuthInfo=socket={socket_path}
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation={self.path('state')}
SlurmdSpoolDir={self.path('spool')}
SlurmctldPidFile={self.path('slurmctld.pid')}
SlurmdPidFile={self.path('slurmd.pid')}
SlurmctldLogFile={self.path('slurmctld.log')}
SlurmdLogFile={self.path('slurmd.log')}
SlurmdParameters=config_overrides
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
JobAcctGatherType=jobacct_gather/linux
JobAcctGatherFrequency=task=1
JobAcctGatherParams=OverMemoryKill
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
ReturnToService=2
MinJobAge=3600
KillWait=2
NodeName={self.host} NodeAddr=127.0.0.1 CPUs={self.cpus} RealMemory={self.memory_mib} State=UNKNOWN
PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP
""")
        self.launch("slurmctld", ["-D", "-f", self.conf])
        self.launch("slurmd", ["-D", "-N", self.host, "-f", self.conf])
        self.wait_for(lambda: self.command("sinfo", "--noheader", "--format=%t").stdout.strip() == "idle",
                      "the node to be idle")

    def launch(self, name, arguments):
        log = open(self.path(f"{name}.out"), "wb")
        with log:
            process = subprocess.Popen([self.paths[name], *arguments], stdin=subprocess.DEVNULL, stdout=log,
                                       stderr=subprocess.STDOUT, env=self.env, preexec_fn=end_with_the_test)
        self.daemons.append((name, process))

    def wait_for(self, ready, what, seconds=60):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            for name, process in self.daemons:
                if process.poll() is not None:
                    raise RuntimeError(f"{name} ended with status {process.returncode}: {self.tail(name)}")
            if ready():
                return
            time.sleep(0.2)
        raise RuntimeError(f"waited {seconds} s for {what}: " + " | ".join(self.tail(n) for n, _ in self.daemons))

    def tail(self, name):
        try:
            with open(self.path(f"{name}.out"), errors="replace") as f:
                return " ".join(f.read().split()[-40:])
        except OSError:
            return ""

    def command(self, name, *arguments, **options):
        return subprocess.run([self.paths[name], *arguments], stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, errors="replace", env=self.env, **options)

    def stop(self):
        """Cancels every job left, then ends each daemon by its pid, the last started first."""
        if any(name == "slurmctld" and process.poll() is None for name, process in self.daemons):
            try:
                self.command("scancel", "--full", "--user=root", timeout=30)
                deadline = time.monotonic() + 20
                while time.monotonic() < deadline and self.command("squeue", "--noheader", timeout=30).stdout.strip():
                    time.sleep(0.3)
            except (OSError, subprocess.SubprocessError):
                pass
        for name, process in reversed(self.daemons):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.daemons = []
