\name{vemo_mpi_cluster}
\alias{vemo_mpi_cluster}
\title{A cluster of MPI processes for vemo}
\description{
  Under \command{mpirun}, makes the processes of ranks 1 and up the workers
  of a cluster of the \pkg{snow} package (\code{snow::makeMPIcluster()} on
  the processes \command{mpirun} started) for \code{\link{vemo}(cluster = )}
  and \code{\link{vemo_shards}}. Needs the \pkg{Rmpi} and \pkg{snow}
  packages.
}
\usage{
vemo_mpi_cluster()
}
\details{
  Every rank of \code{mpirun -np k Rscript script.R} runs the script. On
  rank 0 the call returns the cluster of the \code{k - 1} other ranks; on
  every other rank it serves the calls of rank 0 with \pkg{snow}'s worker
  loop until the cluster is stopped, and then ends the process, so that
  nothing after the call runs there. The workers' output goes where
  \pkg{snow}'s option \code{outfile} says (\file{/dev/null} unless set by
  \code{snow::setDefaultClusterOptions(outfile = )} before the call). A
  second call on rank 0 returns the same cluster.

  Stop the cluster with \code{snow::stopCluster(cl)} (or
  \code{parallel::stopCluster(cl)}, which hands it to \pkg{snow}), then end
  MPI with \code{Rmpi::mpi.finalize()}. Other calls on the workers go
  through \pkg{snow}'s cluster functions (\code{snow::clusterCall()},
  \code{snow::clusterEvalQ()}); those of \pkg{parallel} do not know MPI
  nodes.

  Starting MPI workers, three ways, all giving a cluster of \pkg{snow}'s
  that \code{vemo(cluster = )} and \code{vemo_shards()} take, with the
  waits of \code{vemo_control(worker_timeout = )}:
  \itemize{
    \item \code{mpirun -np k Rscript script.R}, the script calling
      \code{vemo_mpi_cluster()} (the example below);
    \item \code{mpirun -np k RMPISNOW -f script.R}, with \pkg{snow}'s own
      starter (\file{RMPISNOW} in \code{system.file(package = "snow")}),
      whose rank 0 runs the script with the cluster from
      \code{cl <- snow::getMPIcluster()};
    \item from one R session, \code{cl <- snow::makeMPIcluster(k)}, which
      starts \code{k} workers through MPI (the workers need vemo in the
      library paths the session's environment gives them, as
      \env{R_LIBS}).
  }
}
\value{On rank 0, a cluster of class \code{c("vemo_mpi_cluster", "MPIcluster", "cluster")}.}
\seealso{\code{\link{vemo}}, \code{\link{vemo_shards}}}
\examples{
\dontrun{
# script.R, run by: mpirun -np 4 Rscript script.R
library(vemo)
cl <- vemo_mpi_cluster()
orth <- as.data.frame(nlme::Orthodont)
fit <- vemo(distance ~ age + Sex, data = orth, id = Subject, corstr = "exchangeable",
            cluster = cl)
snow::stopCluster(cl)
Rmpi::mpi.finalize()

# workers started from one session
cl <- snow::makeMPIcluster(3)
fit <- vemo(distance ~ age + Sex, data = orth, id = Subject, corstr = "exchangeable",
            cluster = cl)
snow::stopCluster(cl)
Rmpi::mpi.quit()
}
}
\keyword{models}
