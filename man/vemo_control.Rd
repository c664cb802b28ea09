\name{vemo_control}
\alias{vemo_control}
\title{Settings of a vemo fit}
\description{
  Checks and collects the settings of \code{\link{vemo}}: convergence
  tolerance and iteration limit, the grid and secant steps of the root finder
  for the working-correlation parameter, standardization of the design and
  progress output.
}
\usage{
vemo_control(tol = 1e-6, maxit = 50L, grid = NULL, secant_step = 0.01,
             secant_tol = 1e-8, secant_maxit = 100L, standardize = TRUE,
             verbose = FALSE, threads = getOption("vemo.threads", 1L),
             worker_timeout = 3600, chunk_cache = TRUE)
}
\arguments{
  \item{tol}{positive number below 1: the iterations stop when the largest
    absolute change of the standardized coefficients is at most \code{tol}.}
  \item{maxit}{the largest number of iterations.}
  \item{grid}{\code{NULL}, or \code{c(lower, upper, points)}: the grid searched
    for the start of the secant steps (points \code{lower},
    \code{lower + step}, \dots, \code{points} of them, \code{upper} itself
    not included). By default \code{c(0.01, 1, 99)} for the Markov models
    (in units of the smallest time gap; it must start above 0) and
    \code{c(0, 1, 100)} for the equicorrelation models. Only these models use
    it. The Markov models' search adds points of its own near 0 and 1 and
    brackets every sign change (see \code{\link{vemo}}, "Which root"). With
    the default grid \code{vemo} restarts the equicorrelation models' secant
    steps from other points when they leave the valid range; with a grid
    given it does not.}
  \item{secant_step}{non-zero offset of the secant method's second point from
    its first.}
  \item{secant_tol}{the secant steps stop when both the last step and the
    estimating function are within this tolerance. The estimating function
    is evaluated on Pearson residuals scaled to a total sum of squares near
    1, so the tolerance does not depend on the size of the data (not for
    \code{"equicorrelation-raw"}, which uses the raw residuals, nor for
    \code{"markov-gaussian"} with a fixed scale).}
  \item{secant_maxit}{the largest number of secant steps per iteration.}
  \item{standardize}{\code{TRUE} centres and scales the design columns for the
    fit (an exact reparametrisation, mapped back); \code{FALSE} uses the
    design as it is.}
  \item{verbose}{\code{TRUE} prints one line per pass, labelled
    \code{"vemo: pass k:"}: the seconds since the run began, the largest
    change of the standardized coefficients (against \code{tol}), and the
    working correlation's \code{alpha} (per unit of the caller's time for the
    Markov models; not shown for independence or a matrix of them) and the
    scale (not shown when \code{scale.fix = TRUE}) that the pass used, in the
    units of the fit's own results. The same lines come from fits on a
    cluster's workers, on chunks and on shards; fits of data in chunks also print a line for each
    chunk of the first pass (see \code{\link{vemo_chunks}}). A run started again from
    another point of the root search starts its count of passes again.}
  \item{threads}{number of threads (a whole number from 1 to 1024) over which
    every sum over clusters is shared. The sums are formed in blocks of a
    fixed number of clusters (16384), added in block order, so the estimates
    are the same bit for bit on any number of threads; data of up to 16384
    clusters form one block. The default is the option \code{vemo.threads},
    or 1.}
  \item{worker_timeout}{seconds a fit on a cluster's workers
    (\code{vemo(cluster = )}, \code{\link{vemo_shards}}) waits for a worker's
    reply before it ends with an error naming the worker; \code{Inf} waits
    for ever. The limit applies to socket clusters (\code{makeCluster()} and
    \pkg{snow}'s) and to MPI clusters of \pkg{snow}
    (\code{snow::makeMPIcluster()}, \code{\link{vemo_mpi_cluster}}); the
    workers of other kinds of cluster are waited for without a limit.}
  \item{chunk_cache}{\code{TRUE} keeps, for a fit of data in chunks
    (\code{vemo(data = chunks)}, \code{\link{vemo_chunks}},
    \code{\link{vemo_dbi}}), each chunk's prepared arrays in a file of a
    temporary folder after the chunk is first read, so that the later passes
    read those instead of the source and build no model frame or design; the
    folder is removed when the fit ends, also on an error or an interrupt.
    After the first pass the files take about 8 bytes a row for every
    column of the design that varies and for times that are not the
    positions, and fewer for the response, the clusters, the offset and the
    weights (a 0/1 response one byte a row; nothing for a zero offset or
    unit weights); once the standardization is known each file takes the
    standardized design whole (8 bytes a row for every column kept, the
    intercept too). A 0/1 response on an intercept and two varying columns
    takes about 17 and then 25 bytes a row (10^7 rows: 165 MB, at most 241
    MB). \code{verbose = TRUE} prints the sizes. \code{FALSE} reads and
    frames the chunks again on every pass, for data whose cache would not
    fit in the temporary folder (\code{tempdir()}).}
}
\details{
  Long work reports its progress through \pkg{progressr} when it is
  installed: the refits of \code{vcov(type = "jackknife")} (a step per
  cluster), each reading of the chunks of \code{vemo(data = chunks)} after
  the first (a step per chunk), the passes of a fit on a cluster's workers
  or on shards, the starts of \code{\link{vemo_bivariate}} and the start
  search of \code{\link{vemo_gaussian}}. As everywhere in \pkg{progressr},
  nothing is shown unless asked for, with \code{progressr::handlers()} and
  \code{progressr::with_progress()} (or \code{handlers(global = TRUE)});
  in a batch session \pkg{progressr} also wants
  \code{options(progressr.enable = TRUE)}.

  The defaults let the Markov and equicorrelation fits converge on ordinary
  data; raise \code{maxit} for unstructured fits with many times, which can
  converge slowly.

  An interrupt (Ctrl-C) ends a fit between iterations, with an error.
}
\value{A list of class \code{"vemo_control"}.}
\seealso{\code{\link{vemo}}}
\examples{
ctl <- vemo_control(tol = 1e-8, maxit = 100)
ctl$maxit
if (requireNamespace("nlme", quietly = TRUE)) {
  orth <- as.data.frame(nlme::Orthodont)
  fit <- vemo(distance ~ age + Sex, data = orth, id = Subject, time = age,
              corstr = "markov", control = vemo_control(tol = 1e-10, verbose = TRUE))
  print(fit$iterations)
}
}
\keyword{models}
