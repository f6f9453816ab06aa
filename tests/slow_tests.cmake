# The tests that take longest under the sanitizers start first (their cost),
# so that none of them is left running alone at the end of a suite. Included
# by CTest once the discovered tests are defined.
set_tests_properties(
  Budget.RoundTripsAroundTheBudget
  System.ASignalAtAnyStepLeavesTheOldContainerOrTheNew
  HeldInMemory.SliceBoundariesGiveTheOneChainResult
  OtherRuns.ARekeyNeverUndoesANewerContainer
  Cli.ProgressMeter
  Budget.EveryWriteThatFailsEndsWithItsStatus
  PowerLoss.EveryStateOfEncIsTheOldFileOrTheNew
  PowerLoss.EveryStateOfRekeyAndDecOutputIsTheOldFileOrTheNew
  Cli.RoundTripsEveryLength
  System.PipesFifosAndDescriptorsAsTargetsAndSources
  OtherRuns.ARefusalHoldsAtTheCommit
  Budget.TheTemporaryFileGoesWhereItCanBeMade
  OtherRuns.WithoutFileLocksALockFileLeftBehindIsNamed
  PROPERTIES COST 100)
