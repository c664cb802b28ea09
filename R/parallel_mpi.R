# The nodes of the clusters vemo(cluster =) and vemo_shards() run on, and a
# cluster of MPI processes started by mpirun.
#
# Both parallel's clusters (makeCluster()) and snow's (makeSOCKcluster(),
# makeMPIcluster()) speak the same messages (EXEC in, VALUE out), but each
# package dispatches sending and receiving through its own generics: a snow
# MPI node has no method in parallel's, and snow's are the only ones that
# know its tags and communicator.  Nodes of class MPInode (snow's only node
# class that parallel lacks) are read through snow's exported recvData and
# sent to as snow's sendData does, but without blocking (gee_mpi_send).
# Every other node goes through parallel's: parallel exports no call that
# sends without waiting for the reply, and the timed waits of
# vemo_control(worker_timeout =) need exactly that, so its unexported
# sendData and recvData generics are the one internal read here.

gee_node_snow <- function(node) inherits(node, "MPInode")

gee_node_send <- function(node, msg) {
  if (gee_node_snow(node)) return(gee_mpi_send(node, msg))
  get("sendData", envir = asNamespace("parallel"))(node, msg)
}

gee_node_recv <- function(node) {
  if (gee_node_snow(node)) return(snow::recvData(node))
  get("recvData", envir = asNamespace("parallel"))(node)
}

# Whether a node's reply came within `timeout` seconds.  Socket nodes (of
# either package) are waited on with socketSelect; MPI nodes are probed for
# a message of the node's rank and reply tag, at first often, then every
# 10 ms at most (a blocking receive has no limit).  Other nodes are read
# without a limit.
gee_node_wait <- function(node, timeout) {
  if (inherits(node$con, "sockconn"))
    return(tryCatch(socketSelect(list(node$con), timeout = timeout), error = function(e) TRUE))  # read: the error
  if (!gee_node_snow(node)) return(TRUE)
  end <- Sys.time() + timeout
  pause <- 1e-4
  repeat {
    if (isTRUE(Rmpi::mpi.iprobe(node$rank, node$RECVTAG, node$comm))) return(TRUE)
    if (Sys.time() > end) return(FALSE)
    Sys.sleep(pause)
    pause <- min(0.01, 2 * pause)
  }
}

# The bytes of the sends to MPI nodes that their workers have not yet taken,
# by Rmpi request number: MPI reads them until then.
gee_mpi_sends <- new.env(parent = emptyenv())

# msg to an MPI node: the bytes snow's sendData sends (serialize() of the
# message on the node's rank, tag and communicator), through Rmpi's
# non-blocking send.  A blocking send returns only once a busy worker takes
# the message, even a small one, so the wait with a limit would never start.
# The requests come from the top of Rmpi's table, each kept until its send
# is done; should all of them be in use, the send blocks.
gee_mpi_send <- function(node, msg) {
  for (k in ls(gee_mpi_sends)) if (isTRUE(Rmpi::mpi.test(as.integer(k)))) rm(list = k, envir = gee_mpi_sends)
  top <- Rmpi::mpi.request.maxsize() - 1L
  free <- setdiff(seq.int(top, max(0L, top - 255L)), as.integer(ls(gee_mpi_sends)))
  if (!length(free)) return(snow::sendData(node, msg))
  buf <- serialize(msg, NULL)
  Rmpi::mpi.isend(buf, 4L, node$rank, node$SENDTAG, node$comm, free[1L])
  assign(as.character(free[1L]), buf, envir = gee_mpi_sends)
  invisible(NULL)
}

# Every rank of `mpirun -np k Rscript script.R` runs the script; rank 0 gets
# snow's cluster of ranks 1 to k - 1 (snow::makeMPIcluster() on the world
# communicator), the other ranks serve it from this call with snow's worker
# loop until the cluster is stopped, then quit.
vemo_mpi_cluster <- function() {
  fn <- "vemo_mpi_cluster"
  for (p in c("Rmpi", "snow"))
    if (!requireNamespace(p, quietly = TRUE)) arg_fail(fn, "needs the %s package (Debian: r-cran-%s)", p, tolower(p))
  size <- Rmpi::mpi.comm.size(0L)
  if (size < 2L) arg_fail(fn, "runs under mpirun with at least 2 processes")
  if (Rmpi::mpi.comm.rank(0L) != 0L) mpi_serve()
  cl <- snow::makeMPIcluster()
  if (!inherits(cl, "MPIcluster") || inherits(cl, "spawnedMPIcluster") || length(cl) != size - 1L)
    arg_fail(fn, "found another MPI cluster of snow's running: stop it with snow::stopCluster() first")
  class(cl) <- c("vemo_mpi_cluster", setdiff(class(cl), "vemo_mpi_cluster"))
  cl
}

# A worker rank: snow's loop over the master's calls until it says DONE,
# its output where snow's option outfile says (/dev/null unless set with
# snow::setDefaultClusterOptions()).
mpi_serve <- function() {
  snow::sinkWorkerOutput(snow::getClusterOption("outfile"))
  snow::workLoop(snow::makeMPImaster(0L))
  Rmpi::mpi.finalize()
  quit(save = "no")
}

# parallel::stopCluster() of a vemo_mpi_cluster() goes to snow's, which
# tells the workers to end and forgets the cluster (so that a later
# snow::makeMPIcluster() does not hand it back).
stopCluster.vemo_mpi_cluster <- function(cl = NULL) {
  class(cl) <- setdiff(class(cl), "vemo_mpi_cluster")
  snow::stopCluster(cl)
}
