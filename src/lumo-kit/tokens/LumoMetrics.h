#pragma once
// The numeric design tokens: spacing, radii, densities, sizes, layout metrics and plain numbers.
// Every token is a compile-time constant in points (or a plain number for LumoNumber), the same in
// light and dark appearance and in every window; reading one costs nothing.

namespace tandril::lumo {
// Spacing steps in points.
struct LumoSpace {
    // The 4-point spacing scale
    static constexpr double space4 = 4.0;
    static constexpr double space8 = 8.0;
    static constexpr double space12 = 12.0;
    static constexpr double space16 = 16.0;
    static constexpr double space20 = 20.0;
    static constexpr double space24 = 24.0;
    static constexpr double space32 = 32.0;
    static constexpr double space48 = 48.0;
};

// Corner radii in points. pill is larger than half of any control, so it always draws a capsule.
struct LumoRadius {
    // General scale
    static constexpr double xs = 6.0;
    static constexpr double sm = 8.0;
    static constexpr double md = 12.0;
    static constexpr double lg = 16.0;
    static constexpr double xl = 20.0;
    static constexpr double xxl = 24.0;
    // Named surfaces
    static constexpr double card = 28.0;
    static constexpr double frame = 32.0;
    static constexpr double group = 26.0;
    static constexpr double sheet = 34.0;
    static constexpr double window = 26.0;
    static constexpr double well = 14.0;
    // Desktop counterparts
    static constexpr double groupDesktop = 18.0;
    static constexpr double sheetDesktop = 26.0;
    static constexpr double wellDesktop = 10.0;
    // Capsule
    static constexpr double pill = 999.0;
    // Floor of concentric radii
    static constexpr double concentricMin = 10.0;
};

// Hit targets and control measures by input density, in points.
struct LumoDensity {
    // Hit targets
    static constexpr double touchTarget = 44.0;
    static constexpr double hitTargetTouchMin = 28.0;
    static constexpr double hitTargetPointer = 28.0;
    static constexpr double hitTargetPointerMin = 20.0;
    static constexpr double hitTargetDesktopToolbar = 36.0;
    // Touch density
    static constexpr double touchRow = 52.0;
    static constexpr double touchControl = 48.0;
    // Pointer density
    static constexpr double pointerControl = 32.0;
    static constexpr double pointerRow = 36.0;
    static constexpr double pointerBody = 15.0;
    // Desktop controls
    static constexpr double desktopControl = 24.0;
    static constexpr double desktopDialog = 28.0;
    static constexpr double desktopRound = 30.0;
    static constexpr double desktopRoundLarge = 28.0;
    static constexpr double desktopRoundSmall = 20.0;
    static constexpr double desktopTag = 20.0;
    static constexpr double desktopBadge = 16.0;
    // Desktop segmented control
    static constexpr double desktopSegment = 24.0;
    static constexpr double desktopSegmentedHeight = 28.0;
    static constexpr double desktopSegmentInset = 2.0;
    // Desktop sidebar and rows
    static constexpr double desktopSidebarRow = 32.0;
    static constexpr double desktopSidebarRowLarge = 40.0;
    static constexpr double desktopSidebarIcon = 20.0;
    static constexpr double desktopRowWell = 24.0;
    // Desktop check box
    static constexpr double desktopCheckboxGap = 5.0;
    static constexpr double desktopCheckboxDash = 6.5;
    // Desktop toolbar
    static constexpr double desktopToolbar = 36.0;
    static constexpr double desktopToolbarItemWidth = 32.0;
    static constexpr double desktopToolbarItemHeight = 24.0;
    static constexpr double desktopToolbarIcon = 20.0;
};

// Fixed sizes in points (blur tokens: blur radii; border tokens: stroke widths).
struct LumoSize {
    // Rings (diameters)
    static constexpr double ringSidebar = 16.0;
    static constexpr double ringRow = 24.0;
    static constexpr double ringDay = 32.0;
    static constexpr double ringArea = 34.0;
    static constexpr double ringAreaHeader = 64.0;
    static constexpr double ringGoal = 84.0;
    // Phone-size controls and rows
    static constexpr double phoneButton = 48.0;
    static constexpr double phoneButtonSecondary = 40.0;
    static constexpr double phoneChip = 32.0;
    static constexpr double phoneAsk = 48.0;
    static constexpr double phoneMic = 48.0;
    static constexpr double phoneTabBar = 56.0;
    static constexpr double phoneTaskRow = 52.0;
    static constexpr double phoneTaskRowSub = 68.0;
    static constexpr double phoneAreaStrip = 72.0;
    static constexpr double phoneAreaStripFeature = 88.0;
    static constexpr double phoneAreaChip = 40.0;
    static constexpr double phoneCheck = 28.0;
    static constexpr double phoneTouch = 44.0;
    // Wide layouts
    static constexpr double wideButton = 52.0;
    static constexpr double wideAsk = 52.0;
    static constexpr double wideMic = 52.0;
    static constexpr double wideSidebar = 220.0;
    static constexpr double wideRail = 80.0;
    static constexpr double wideCoachPane = 360.0;
    static constexpr double wideReadingMax = 560.0;
    // Device screens
    static constexpr double devicePhoneWidth = 402.0;
    static constexpr double devicePhoneHeight = 874.0;
    static constexpr double deviceCoverWidth = 475.0;
    static constexpr double deviceCoverHeight = 751.0;
    // Desktop window and controls
    static constexpr double deskWindow = 800.0;
    static constexpr double windowControl = 14.0;
    static constexpr double deskToolbar = 72.0;
    static constexpr double deskNavRow = 44.0;
    static constexpr double deskTarget = 44.0;
    static constexpr double deskSearch = 200.0;
    static constexpr double deskTile = 136.0;
    static constexpr double deskHour = 40.0;
    static constexpr double deskDialog = 440.0;
    // Device frame
    static constexpr double frameWidth = 318.0;
    static constexpr double frameHeight = 640.0;
    static constexpr double frameContentWidth = 402.0;
    static constexpr double frameContentHeight = 808.0;
    // Borders and focus
    static constexpr double borderHairline = 1.0;
    static constexpr double borderCheck = 1.5;
    static constexpr double borderFocus = 2.0;
    static constexpr double focusOffset = 2.0;
    static constexpr double symbolLiveInset = 3.25;
    // General blur radii
    static constexpr double blurSm = 8.0;
    static constexpr double blurMd = 16.0;
    static constexpr double blurLg = 30.0;
    static constexpr double blurDim = 2.0;
    static constexpr double radiusTransition = 28.0;
    // Glass blur radii
    static constexpr double glassHazeBlur = 16.0;
    static constexpr double glassPaneBlur = 38.0;
    static constexpr double glassDepthBlurWallpaper = 16.0;
    static constexpr double glassDepthBlurPage = 4.0;
    static constexpr double glassDepthBlurFocus = 0.0;
    static constexpr double glassControlBlur = 19.0;
    static constexpr double glassBarBlur = 29.0;
    static constexpr double glassRaisedBlur = 24.0;
    static constexpr double glassToggleTrackBlur = 12.0;
    static constexpr double glassToggleKnobBlur = 6.0;
    static constexpr double glassEdgeBlur = 32.0;
    static constexpr double glassFloatBlur = 60.0;
    static constexpr double glassNotifyBlur = 56.0;
    static constexpr double glassHaloBlur = 8.0;
    static constexpr double glassHaloSpread = 28.0;
    static constexpr double glassSoftBlur1 = 3.0;
    static constexpr double glassSoftBlur2 = 8.0;
    static constexpr double glassFrost = 27.0;
    static constexpr double glassFrostSmall = 12.0;
    static constexpr double glassBlur = 4.5;
    static constexpr double glassBlurLarge = 18.7;
    static constexpr double glassBlurClear = 1.0;
    // Glass edge layers (a ramp of five)
    static constexpr double glassEdgeLayer1 = 2.0;
    static constexpr double glassEdgeLayer2 = 6.0;
    static constexpr double glassEdgeLayer3 = 12.0;
    static constexpr double glassEdgeLayer4 = 20.0;
    static constexpr double glassEdgeLayer5 = 32.0;
    // Glass geometry
    static constexpr double glassDitherTile = 128.0;
    static constexpr double glassRefraction = 60.0;
    static constexpr double glassThickness = 20.0;
    static constexpr double glassRimWidth = 1.2;
    static constexpr double glassContourWidth = 0.75;
    static constexpr double glassFlipMaxHeight = 65.0;
    // Switch (touch and desktop)
    static constexpr double toggleWidth = 64.0;
    static constexpr double toggleHeight = 28.0;
    static constexpr double toggleKnob = 24.0;
    static constexpr double toggleKnobWidth = 38.0;
    static constexpr double toggleDesktopWidth = 54.0;
    static constexpr double toggleDesktopHeight = 24.0;
    static constexpr double toggleDesktopKnobWidth = 32.0;
    // Scroll edges
    static constexpr double scrollEdgeExtent = 16.0;
    static constexpr double scrollEdgeBlur = 12.0;
    static constexpr double scrollEdgeFadeHeight = 40.0;
    static constexpr double scrollEdgeFadeThreshold = 8.0;
    // Groups and status bar
    static constexpr double gapGroup = 12.0;
    static constexpr double statusBarHeight = 47.0;
    // Capture, record and level meter
    static constexpr double capturePrimary = 84.0;
    static constexpr double captureSecondary = 64.0;
    static constexpr double recordRingStroke = 3.0;
    static constexpr double levelBarWidth = 3.0;
    static constexpr double levelBarGap = 2.0;
    static constexpr double levelBarMin = 4.0;
    // Celebration burst
    static constexpr double celebrationParticle = 6.0;
    static constexpr double celebrationRadius = 28.0;
    // Scrubbing
    static constexpr double scrubFineDistance = 48.0;
    // Scroll indicator
    static constexpr double scrollIndicatorTouch = 5.0;
    static constexpr double scrollIndicatorPointer = 6.0;
    static constexpr double scrollIndicatorPointerActive = 10.0;
    static constexpr double scrollIndicatorHit = 16.0;
    static constexpr double scrollIndicatorMin = 36.0;
    static constexpr double scrollIndicatorSqueezeMin = 12.0;
    // Page dots
    static constexpr double pageDot = 8.0;
    static constexpr double pageDotCurrent = 20.0;
    static constexpr double pageDotSlot = 16.0;
    static constexpr double pageControlHeight = 26.0;
};

// Layout metrics in points.
struct LumoLayout {
    // Content widths (maxima)
    static constexpr double contentReadingMax = 560.0;
    static constexpr double contentListMax = 360.0;
    static constexpr double contentDetailMax = 840.0;
    static constexpr double chatThreadMax = 720.0;
    static constexpr double settingsContentMax = 680.0;
    static constexpr double onboardingCardWidth = 520.0;
    // Navigation
    static constexpr double navRailWidth = 96.0;
    static constexpr double navSidebarWidth = 256.0;
    static constexpr double railShortWide = 80.0;
    static constexpr double sidebarFrom = 1024.0;
    static constexpr double panelCollapseBelow = 1200.0;
    // Grid
    static constexpr double gridMaxWidth = 1440.0;
    static constexpr double gridGapCompact = 16.0;
    static constexpr double gridGapWide = 24.0;
    static constexpr double gridTileMin = 180.0;
    static constexpr double baseline = 4.0;
    // Section and row gaps
    static constexpr double sectionGapSm = 24.0;
    static constexpr double sectionGapMd = 32.0;
    static constexpr double sectionGapLg = 48.0;
    static constexpr double rowGap = 16.0;
    // Dock, toolbar and inspector
    static constexpr double dockHeight = 80.0;
    static constexpr double toolbarReserve = 96.0;
    static constexpr double inspectorWidth = 320.0;
    // Panes
    static constexpr double contextPaneMin = 240.0;
    static constexpr double paneSpacer = 24.0;
    static constexpr double paneListLarge = 412.0;
    static constexpr double paneDetailMinExpanded = 480.0;
    static constexpr double paneDetailMinLarge = 600.0;
    static constexpr double sidebarListWidth = 320.0;
    // Top bars
    static constexpr double topBarHeight = 54.0;
    static constexpr double topBarCompactHeight = 54.0;
    static constexpr double topBarLargeHeight = 106.0;
    static constexpr double topBarPlatterHeight = 44.0;
    static constexpr double largeTitleCollapse = 52.0;
    // Edge effects
    static constexpr double edgeTitleBarHeight = 54.0;
    static constexpr double edgeFadeHeight = 24.0;
    static constexpr double edgeRampTop = 40.0;
    static constexpr double edgeNavLead = 56.0;
    static constexpr double edgeSoftTop = 16.0;
    static constexpr double edgeSoftBottom = 16.0;
    static constexpr double edgeScrollFadeTop = 20.0;
    static constexpr double edgeScrollFadeBottom = 28.0;
    static constexpr double edgeButtonTop = 6.0;
    // Scroll indicator insets
    static constexpr double spaceScrollIndicatorInsetTrailing = 3.0;
    static constexpr double spaceScrollIndicatorInsetEnd = 4.0;
    // Window chrome
    static constexpr double windowPaneInset = 8.0;
    static constexpr double windowControlsReserve = 44.0;
    static constexpr double desktopTitleBarHeight = 52.0;
    static constexpr double desktopTitleBarPlainHeight = 32.0;
    static constexpr double windowControlInset = 19.0;
    static constexpr double windowControlPitch = 23.0;
    // Dialogs, alerts, menus and popovers
    static constexpr double dialogMin = 280.0;
    static constexpr double dialogMax = 560.0;
    static constexpr double alertWidth = 300.0;
    static constexpr double alertButtonHeight = 48.0;
    static constexpr double actionSheetButtonHeight = 48.0;
    static constexpr double menuWidth = 250.0;
    static constexpr double menuRowHeight = 42.0;
    static constexpr double menuRowHeight2line = 60.0;
    static constexpr double desktopPopoverWidth = 360.0;
    static constexpr double desktopPopoverMaxHeight = 480.0;
    // Controls
    static constexpr double segmentedHeight = 32.0;
    static constexpr double segmentedHeightLarge = 48.0;
    static constexpr double segmentedInset = 2.0;
    static constexpr double sliderThumbWidth = 37.0;
    static constexpr double sliderThumbHeight = 24.0;
    static constexpr double stepperWidth = 92.0;
    static constexpr double stepperHeight = 32.0;
    static constexpr double dividerResize = 1.0;
    // Sheets
    static constexpr double sideSheetWidth = 360.0;
    static constexpr double sheetInset = 8.0;
    static constexpr double sheetToolbarHeight = 70.0;
    // Settings and search
    static constexpr double settingsCategoryWidth = 300.0;
    static constexpr double searchFieldWidth = 420.0;
    static constexpr double searchFieldHeight = 44.0;
    static constexpr double searchFieldHeightBottom = 48.0;
    // Media
    static constexpr double nowPlayingHeight = 72.0;
    static constexpr double queuePanelWidth = 340.0;
    // Navigation bar
    static constexpr double navBarHeight = 62.0;
    static constexpr double navBarInsetX = 21.0;
    static constexpr double navBarInsetBottom = 8.0;
    static constexpr double navBarPadding = 4.0;
    static constexpr double navBarGap = 12.0;
    static constexpr double navItemGap = 2.0;
    static constexpr double navRoundItem = 52.0;
    static constexpr double navRoundPaddingX = 6.0;
    static constexpr double navRoundGap = 10.0;
    static constexpr double navRoundIcon = 22.0;
    static constexpr double navRoundVerticalWidth = 72.0;
    static constexpr double navRoundBarHeight = 62.0;
    static constexpr double navRoundPrimary = 62.0;
    // Side rail
    static constexpr double sideRailWidth = 84.0;
    static constexpr double sideRailPill = 56.0;
    static constexpr double sideRailToolbarItem = 48.0;
    static constexpr double sideRailSelectionWidth = 48.0;
    static constexpr double sideRailSelectionHeight = 48.0;
    static constexpr double sideRailPillPadding = 4.0;
    static constexpr double sideRailInsetLeading = 12.0;
    static constexpr double sideRailInsetTop = 24.0;
    static constexpr double sideRailGroupGap = 12.0;
    // Phone column and device screens (width W, height H)
    static constexpr double phoneColumnWidth = 395.0;
    static constexpr double deviceIphoneW = 402.0;
    static constexpr double deviceIphoneH = 874.0;
    static constexpr double devicePromaxW = 440.0;
    static constexpr double devicePromaxH = 956.0;
    static constexpr double deviceGalaxyW = 360.0;
    static constexpr double deviceGalaxyH = 780.0;
    static constexpr double deviceFoldCoverW = 475.0;
    static constexpr double deviceFoldCoverH = 751.0;
    static constexpr double deviceFoldInnerW = 704.0;
    static constexpr double deviceFoldInnerH = 933.0;
    static constexpr double deviceDuoOuterW = 466.0;
    static constexpr double deviceDuoOuterH = 678.0;
    static constexpr double deviceDuoInnerW = 626.0;
    static constexpr double deviceDuoInnerH = 890.0;
    // Text, heading and column gaps
    static constexpr double titleSubtitleGap = 8.0;
    static constexpr double titleContentGap = 24.0;
    static constexpr double headingContentGap = 12.0;
    static constexpr double buttonStackGap = 12.0;
    static constexpr double rowHighlightInset = 4.0;
    static constexpr double columnsGapCompact = 16.0;
    static constexpr double columnsGapWide = 24.0;
    static constexpr double stepsGap = 8.0;
    static constexpr double stepsMarkerGap = 8.0;
    static constexpr double shortcutColumnGap = 24.0;
};

// Dimensionless numbers: scale factors, opacities, contrast targets, stroke weights, counts, rates.
struct LumoNumber {
    // Device frame scale
    static constexpr double sizeFrameScale = 0.791;
    // Glyph stroke weights
    static constexpr double symbolWeightLight = 1.25;
    static constexpr double symbolWeightRegular = 1.5;
    static constexpr double symbolWeightMedium = 1.75;
    static constexpr double symbolWeightSemibold = 2.0;
    static constexpr double symbolWeightBold = 2.25;
    // Glyph scales
    static constexpr double symbolScaleSmall = 0.78;
    static constexpr double symbolScaleMedium = 1.0;
    static constexpr double symbolScaleLarge = 1.29;
    // Glass tone and haze (opacities, steps, saturation)
    static constexpr double glassSaturate = 1.5;
    static constexpr double glassSaturation = 1.5;
    static constexpr double glassToneAlphaLight = 0.26;
    static constexpr double glassToneAlphaDark = 0.26;
    static constexpr double glassToneStep = 0.04;
    static constexpr double glassToneMax = 0.85;
    static constexpr double glassHazeAlphaLight = 0.52;
    static constexpr double glassHazeAlphaDark = 0.62;
    static constexpr double glassToneNoBlur = 0.2;
    static constexpr double glassColourHazeAlphaNoBlur = 0.55;
    static constexpr double glassDitherAlpha = 0.025;
    static constexpr double glassNoiseOpacity = 0.025;
    // Glass contrast targets (ratios)
    static constexpr double glassPaneContrastMean = 6.5;
    static constexpr double glassPaneContrastCaption = 4.5;
    // Glass edges, veils and tints
    static constexpr double glassEdgeTintLight = 0.22;
    static constexpr double glassEdgeTintDark = 0.26;
    static constexpr double glassEdgeTintBoost = 0.0;
    static constexpr double glassEdgeVeilPeak = 0.94;
    static constexpr double glassEdgeVeilAndroidPeak = 0.85;
    static constexpr double glassEdgeVeilAndroid = 0.78;
    static constexpr double glassSoftTintTop = 0.42;
    static constexpr double glassSoftTintBottom = 0.3;
    static constexpr double glassHaloFade = 0.55;
    static constexpr double glassFlipLuminance = 0.18;
    // Glass surfaces (opacities) and optics
    static constexpr double glassFloatAlpha = 0.94;
    static constexpr double glassFloatAlphaAndroid = 1.0;
    static constexpr double glassNotifyAlpha = 0.96;
    static constexpr double glassIor = 1.5;
    static constexpr double glassChromaticAberration = 0.0;
    // Scroll edge
    static constexpr double scrollEdgeFade = 0.6;
    // Interaction fills and states
    static constexpr double glassHoverFillDelta = 0.06;
    static constexpr double glassPressFillDelta = 0.12;
    static constexpr double glassDragFillDelta = 0.1;
    static constexpr double glassHoverRimDelta = 0.15;
    static constexpr double stateDisabledOpacity = 0.4;
    // Press, lift and entry scales
    static constexpr double motionPressScale = 1.0;
    static constexpr double motionGlassPressScale = 0.96;
    static constexpr double motionCardPressScale = 0.98;
    static constexpr double motionButtonSquish = 0.95;
    static constexpr double motionSymbolPressScale = 0.88;
    static constexpr double motionCheckPressScale = 0.88;
    static constexpr double motionCheckSpringScale = 1.08;
    static constexpr double motionLiftScale = 1.02;
    static constexpr double contextLiftScale = 1.03;
    static constexpr double motionHoverAnticipate = 1.06;
    static constexpr double motionSegmentPressWiden = 1.08;
    static constexpr double motionToggleKnobWiden = 1.2;
    static constexpr double motionKnobLiftScale = 1.15;
    static constexpr double motionSliderThumbHoverScale = 1.15;
    static constexpr double motionGrabberPressWiden = 1.25;
    static constexpr double motionSymbolReplaceScale = 0.6;
    static constexpr double motionNeighbourSqueeze = 0.15;
    static constexpr double motionRewardPop = 1.25;
    static constexpr double motionRewardStart = 0.3;
    static constexpr double motionMenuStartScale = 0.92;
    static constexpr double motionDialogStartScale = 1.16;
    static constexpr double motionTooltipStartScale = 1.0;
    static constexpr double fadeThroughScale = 1.0;
    // Pulses, breathing and loaders
    static constexpr double motionRecordBreatheScale = 1.12;
    static constexpr double recordRingAlpha = 0.6;
    static constexpr double motionProgressPulseGrow = 1.04;
    static constexpr double motionProgressPulseBrighten = 0.12;
    static constexpr double motionProgressRingScale = 1.06;
    static constexpr double motionProgressRingDip = 0.85;
    static constexpr double motionSkeletonPulseMin = 0.6;
    static constexpr double motionBreatheDim = 0.35;
    static constexpr double motionLoaderScale = 0.9;
    // Counts
    static constexpr double celebrationBurstCount = 8.0;
    static constexpr double motionListStaggerCount = 6.0;
    // Sheets, scrubbing and zoom
    static constexpr double sheetDetentMedium = 0.5;
    static constexpr double scrubFineRatio = 0.25;
    static constexpr double zoomDoubleTapScale = 2.0;
    static constexpr double zoomMaxScale = 4.0;
    // Page transitions
    static constexpr double pageScaleSheetBehind = 0.94;
    static constexpr double pageScalePredictiveBack = 0.9;
    static constexpr double pageScaleDragDismiss = 0.85;
    static constexpr double parallaxBeneath = 0.33;
    static constexpr double parallaxHero = 1.0;
    static constexpr double motionBackUnderlayDim = 0.1;
    // Gesture thresholds
    static constexpr double thresholdDistance = 0.4;
    static constexpr double thresholdVelocity = 800.0;
    static constexpr double rubberBand = 0.55;
    // Layer motion
    static constexpr double motionLayerPushScale = 1.0;
    static constexpr double motionLayerBackdropScale = 1.0;
    static constexpr double motionLayerDragCouple = 0.0;
    static constexpr double motionLayerDragFalloff = 0.5;
    static constexpr double motionLayerRiseScale = 0.96;
    static constexpr double motionLayerBelowScale = 1.0;
    static constexpr double motionLayerBelowDim = 0.2;
    // Deceleration rates
    static constexpr double scrollDecelerationNormal = 0.998;
    static constexpr double scrollDecelerationFast = 0.99;
    static constexpr double pickerDeceleration = 0.9936;
};

}  // namespace tandril::lumo
