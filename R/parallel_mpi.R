# A cluster of MPI processes for vemo(cluster =), through Rmpi.  Every rank
# of `mpirun -np k Rscript script.R` runs the script; rank 0 gets a cluster
# of ranks 1 to k - 1 from vemo_mpi_cluster(), the other ranks serve it from
# that call until the cluster is stopped, then quit.  The nodes speak the
# messages of the parallel package's cluster functions (EXEC in, VALUE out),
# so clusterCall() and stopCluster() work on them.

vemo_mpi_cluster <- function() {
  if (!requireNamespace("Rmpi", quietly = TRUE))
    arg_fail("vemo_mpi_cluster", "needs the Rmpi package (Debian: r-cran-rmpi)")
  size <- Rmpi::mpi.comm.size(0L)
  rank <- Rmpi::mpi.comm.rank(0L)
  if (size < 2L) arg_fail("vemo_mpi_cluster", "runs under mpirun with at least 2 processes")
  if (rank != 0L) mpi_serve()
  ns <- asNamespace("parallel")
  registerS3method("sendData", "vemo_mpi_node", mpi_send, envir = ns)
  registerS3method("recvData", "vemo_mpi_node", mpi_recv, envir = ns)
  structure(lapply(seq_len(size - 1L), function(r) structure(list(rank = r), class = "vemo_mpi_node")),
            class = c("vemo_mpi_cluster", "cluster"))
}

mpi_send <- function(node, data) Rmpi::mpi.send.Robj(data, node$rank, 1L, 0L)
mpi_recv <- function(node) Rmpi::mpi.recv.Robj(node$rank, 2L, 0L)

# A worker rank: every call the master sends, until it says DONE.
mpi_serve <- function() {
  repeat {
    msg <- Rmpi::mpi.recv.Robj(0L, 1L, 0L)
    if (identical(msg$type, "DONE")) break
    if (!identical(msg$type, "EXEC")) next
    val <- tryCatch(do.call(msg$data$fun, msg$data$args, quote = TRUE),
                    error = function(e) structure(conditionMessage(e), class = c("snow-try-error", "try-error")))
    Rmpi::mpi.send.Robj(list(type = "VALUE", value = val, success = !inherits(val, "try-error"),
                             time = 0, tag = msg$data$tag), 0L, 2L, 0L)
  }
  Rmpi::mpi.finalize()
  quit(save = "no")
}

# Whether a reply of the node's rank came within `timeout` seconds: probed,
# at first often, then every 10 ms at most (a blocking receive has no limit).
mpi_wait <- function(node, timeout) {
  end <- Sys.time() + timeout
  pause <- 1e-4
  repeat {
    if (isTRUE(Rmpi::mpi.iprobe(node$rank, 2L, 0L))) return(TRUE)
    if (Sys.time() > end) return(FALSE)
    Sys.sleep(pause)
    pause <- min(0.01, 2 * pause)
  }
}
