\name{vemo_mpi_cluster}
\alias{vemo_mpi_cluster}
\title{A cluster of MPI processes for vemo}
\description{
  Under \command{mpirun}, makes the processes of ranks 1 and up the workers
  of a cluster that \code{\link{vemo}(cluster = )} and the cluster functions
  of the \pkg{parallel} package (\code{clusterCall}, \code{stopCluster}) use.
  Needs the \pkg{Rmpi} package.
}
\usage{
vemo_mpi_cluster()
}
\details{
  Every rank of \code{mpirun -np k Rscript script.R} runs the script. On
  rank 0 the call returns a cluster of the \code{k - 1} other ranks; on
  every other rank it serves the calls of rank 0 until the cluster is
  stopped with \code{parallel::stopCluster()}, and then ends the process, so
  that nothing after the call runs there.
}
\value{On rank 0, a cluster of class \code{c("vemo_mpi_cluster", "cluster")}.}
\seealso{\code{\link{vemo}}}
\examples{
\dontrun{
# script.R, run by: mpirun -np 4 Rscript script.R
library(vemo)
cl <- vemo_mpi_cluster()
orth <- as.data.frame(nlme::Orthodont)
fit <- vemo(distance ~ age + Sex, data = orth, id = Subject, corstr = "exchangeable",
            cluster = cl)
parallel::stopCluster(cl)
Rmpi::mpi.finalize()
}
}
\keyword{models}
